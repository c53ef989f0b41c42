#!/usr/bin/env python3
"""Checks the packer's resource rewrite on the real stubs with pefile, a
reader of its own.

  check_rewritten_resources.py REWRITE STUBS_ROOT

For STUBS_ROOT/win32/stub.exe and STUBS_ROOT/win64/stub.exe, REWRITE (the
rewrite_resources program) writes the stub with its resources read and
written back, and once more with a 9,000-byte resource added, which grows
the resource section past a page so that .reloc moves behind it. Each result
must parse in pefile without a warning the stub does not have, carry a
checksum pefile verifies, list the same resources (type, name, language,
code page, bytes; plus the added one), the same base relocations and
imports, and pass check_stub_pe.py's stub check (nothing after the last
section, image size, room for the payload section's header).

Needs python3-pefile (a Debian package, installed into the system's Python:
another python3 first on PATH hands over to /usr/bin/python3). Exits 77
(skipped) when pefile or a stub is missing, unless TAVO_REQUIRE_WINDOWS=1.
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_stub_pe  # noqa: E402

SYSTEM_PYTHON = '/usr/bin/python3'
EXTRA_SIZE = 9000
EXTRA_KEY = ('TAVO CHECK', 1, 1033)

try:
    import pefile
except ImportError:
    if os.path.realpath(sys.executable) != os.path.realpath(SYSTEM_PYTHON) and os.path.exists(SYSTEM_PYTHON):
        os.execv(SYSTEM_PYTHON, [SYSTEM_PYTHON] + sys.argv)
    check_stub_pe.skip('no pefile module (Debian package python3-pefile)')


def key_of(entry):
    return str(entry.name) if entry.name is not None else entry.id


def resources(pe):
    """(type, name, language) -> (code page, bytes) for every resource."""
    found = {}
    for kind in getattr(pe, 'DIRECTORY_ENTRY_RESOURCE', None).entries:
        for name in kind.directory.entries:
            for language in name.directory.entries:
                data = language.data.struct
                found[(key_of(kind), key_of(name), language.id)] = (
                    data.CodePage, pe.get_data(data.OffsetToData, data.Size))
    return found


def relocations(pe):
    return [(block.struct.VirtualAddress, [(e.rva, e.type) for e in block.entries])
            for block in getattr(pe, 'DIRECTORY_ENTRY_BASERELOC', [])]


def imports(pe):
    return [(entry.dll, [(i.name, i.address) for i in entry.imports])
            for entry in getattr(pe, 'DIRECTORY_ENTRY_IMPORT', [])]


def check(target, stub_path, rewrite, work):
    with open(stub_path, 'rb') as f:
        original = pefile.PE(data=f.read())
    wanted = resources(original)
    problems = []
    for extra in (None, EXTRA_SIZE):
        out = os.path.join(work, f'{target}-{extra or 0}.exe')
        command = [rewrite, stub_path, out] + ([str(extra)] if extra else [])
        result = subprocess.run(command, capture_output=True, text=True)
        if result.returncode != 0:
            problems.append(f'{" ".join(command)}: {result.stderr.strip()}')
            continue
        with open(out, 'rb') as f:
            pe = pefile.PE(data=f.read())
        label = f'{target} {"grown" if extra else "rewritten"}'
        expected = dict(wanted)
        if extra:
            expected[EXTRA_KEY] = (0, bytes((i * 7 + 3) & 0xFF for i in range(extra)))
        got = resources(pe)
        if got != expected:
            differing = sorted(str(k) for k in set(got) | set(expected) if got.get(k) != expected.get(k))
            problems.append(f'{label}: resources differ: {differing}')
        if not pe.verify_checksum():
            problems.append(f'{label}: pefile does not verify the checksum')
        new_warnings = set(pe.get_warnings()) - set(original.get_warnings())
        if new_warnings:
            problems.append(f'{label}: pefile warns: {sorted(new_warnings)}')
        if relocations(pe) != relocations(original):
            problems.append(f'{label}: the base relocations differ')
        if imports(pe) != imports(original):
            problems.append(f'{label}: the imports differ')
        try:
            check_stub_pe.check_stub(target, out)
        except check_stub_pe.Fault as fault:
            problems.append(f'{label}: {fault}')
        sections = ', '.join(f'{s.Name.rstrip(bytes(1)).decode()} {s.VirtualAddress:#x}' for s in pe.sections[-2:])
        print(f'{label}: {len(got)} resources, {sections}')
    return problems


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    rewrite, stubs_root = argv[1], argv[2]
    stubs = {t: os.path.join(stubs_root, t, 'stub.exe') for t in check_stub_pe.MACHINES}
    for target, path in stubs.items():
        if not os.path.isfile(path):
            check_stub_pe.skip(f'no {target} stub at {path}')
    problems = []
    with tempfile.TemporaryDirectory() as work:
        for target, path in stubs.items():
            problems += check(target, path, rewrite, work)
    for problem in problems:
        print(f'FAIL: {problem}')
    if problems:
        return 1
    print('PASS: both stubs keep their resources, relocations, imports and checksum')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
