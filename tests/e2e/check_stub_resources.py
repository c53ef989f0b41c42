#!/usr/bin/env python3
"""Compiles the stub's resource script and checks the compiled bytes.

The dialog templates are rebuilt here field by field from their intended
layout and compared byte for byte; the string tables, the icon group and
the manifest are checked too: the manifest must be well-formed XML (Windows
refuses to start a program whose manifest is not) and declare what the
stub needs. With --stubs, the finished stubs STUBS/win32/stub.exe and
STUBS/win64/stub.exe must carry every compiled resource unchanged, the
manifest as resource 1 (the one Windows reads at a program's start).

Usage: check_stub_resources.py SOURCE_DIR [--stubs STUBS] [WINDRES]
Exits 77 (skipped) when no windres is at hand; a missing stub is passed
over with a note, unless TAVO_REQUIRE_WINDOWS=1.
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

ENGLISH, GERMAN = 1033, 1031
RT_ICON, RT_DIALOG, RT_STRING, RT_GROUP_ICON, RT_MANIFEST = 3, 5, 6, 14, 24


def utf16z(text):
    return text.encode('utf-16-le') + b'\0\0'


def align4(data):
    return data + b'\0' * (-len(data) % 4)


def dialog_template(caption, text, text_rect):
    """The extended template of dialog 103, built from its intended fields."""
    out = struct.pack('<HHIII', 1, 0xFFFF, 0, 0, 0x90C808C8)  # version, signature, help, ex, style
    out += struct.pack('<Hhhhh', 2, 0, 0, 202, 58)
    out += b'\0\0' + b'\0\0' + utf16z(caption)                # no menu, standard class
    out += struct.pack('<HHBB', 8, 0, 0, 1) + utf16z('MS Shell Dlg')
    controls = [
        (0, 0x50020001, text_rect, 1003, 0x0082, text),
        (0x00020000, 0x5001000B, (7, 40, 188, 11), 1002, 0x0080, 'Button1'),
    ]
    for ex_style, style, rect, control_id, atom, title in controls:
        out = align4(out)
        out += struct.pack('<III', 0, ex_style, style)        # help id, ex style, style
        out += struct.pack('<hhhh', *rect) + struct.pack('<I', control_id)
        out += struct.pack('<HH', 0xFFFF, atom) + utf16z(title)
        out += struct.pack('<H', 0)                           # no creation data
    return out


EXPECTED_DIALOGS = {
    ENGLISH: dialog_template('Preparing Tavo Installation',
                             'Please wait while decompressing installation files to:\n',
                             (7, 13, 188, 23)),
    GERMAN: dialog_template('Bereite Tavo Installation vor',
                            'Entpacke Tavo-Installationsdateien nach:\n', (7, 7, 188, 29)),
}

EXPECTED_STRINGS = {
    ENGLISH: {
        2: 'Error in installationdata!\r\nThe installprogram is corrupted, maybe it was damaged '
           'during downloading.\r\nAborting installation',
        3: 'Error copying the file: "',
        4: '"\r\nMaybe the harddisc is full or you haven\'t got write permission.',
        5: 'There was an error decompressing the files',
        6: 'Not enough memory to unpack the installation files',
        7: 'Tavo! Installer',
    },
    GERMAN: {
        2: 'Fehler in den Installationsdaten\r\nDas Installationsprogramm ist defekt, evtl. wurde '
           'es beim Transport besch\u00e4digt\r\nInstallation wurde abgebrochen!',
        3: 'Fehler beim Kopieren der Datei: "',
        4: '"\r\nEvtl. ist die Festplatte voll oder es sind keine Schreibrechte vorhanden?',
        5: 'Beim Entpacken der Installationsdaten trat ein fataler Fehler auf',
        6: 'Nicht genug Arbeitsspeicher, um die Installationsdateien zu entpacken',
        7: 'Tavo! Installer',
    },
}


ASM_V1 = '{urn:schemas-microsoft-com:asm.v1}'
ASM_V3 = '{urn:schemas-microsoft-com:asm.v3}'
COMPATIBILITY = '{urn:schemas-microsoft-com:compatibility.v1}'
SETTINGS_2005 = '{http://schemas.microsoft.com/SMI/2005/WindowsSettings}'
SETTINGS_2016 = '{http://schemas.microsoft.com/SMI/2016/WindowsSettings}'
SUPPORTED_OS = {  # Windows versions by the ids their manifests name
    'Vista': '{e2011457-1546-43c5-a5fe-008deee3d3f0}',
    '7': '{35138b9a-5d96-4fbd-8e2d-a2440225f93a}',
    '8': '{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}',
    '8.1': '{1f676c76-80e1-4239-95bb-83d0f6d0da78}',
    '10 and 11': '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}',
}
# Each setting by its element's path below <assembly>, with its one value.
# System awareness suffices because the dialog scales with its font; the
# dialog does not lay itself out again when moved between screens, as
# per-monitor awareness would demand. The 2005 element is what Vista to 8.1
# read, the 2016 one what Windows 10 reads in its place.
MANIFEST_SETTINGS = {
    f'{ASM_V3}trustInfo/{ASM_V3}security/{ASM_V3}requestedPrivileges/'
    f'{ASM_V3}requestedExecutionLevel@level': 'asInvoker',
    f'{ASM_V3}application/{ASM_V3}windowsSettings/{SETTINGS_2005}dpiAware': 'true',
    f'{ASM_V3}application/{ASM_V3}windowsSettings/{SETTINGS_2016}dpiAwareness': 'system',
    f'{ASM_V3}application/{ASM_V3}windowsSettings/{SETTINGS_2016}longPathAware': 'true',
}


def manifest_faults(manifest):
    """What is wrong with the manifest's bytes, as a list of messages."""
    try:
        root = ElementTree.fromstring(manifest)
    except ElementTree.ParseError as error:
        return [f'the manifest is not well-formed XML: {error}']
    if root.tag != f'{ASM_V1}assembly' or root.get('manifestVersion') != '1.0':
        return [f'the manifest\'s root is {root.tag}, not an assembly of version 1.0']
    faults = []
    for path, wanted in MANIFEST_SETTINGS.items():
        path, _, attribute = path.partition('@')
        found = root.findall(path)
        values = [(e.get(attribute) if attribute else (e.text or '').strip()) for e in found]
        if values != [wanted]:
            faults.append(f'manifest {path.rsplit("}", 1)[-1]}{"@" + attribute if attribute else ""}:'
                          f' {values}, expected [{wanted!r}]')
    ids = [e.get('Id', '').lower() for e in
           root.findall(f'{COMPATIBILITY}compatibility/{COMPATIBILITY}application/'
                        f'{COMPATIBILITY}supportedOS')]
    for name, guid in SUPPORTED_OS.items():
        if ids.count(guid) != 1:
            faults.append(f'the manifest does not name Windows {name} ({guid}) once')
    others = sorted(set(ids) - set(SUPPORTED_OS.values()))
    if others:
        faults.append(f'the manifest names unknown systems {others}')
    return faults


def pe_resources(data):
    """(type, name, language) -> bytes for every resource of a PE program
    whose types and names are numbers, as the stub's are."""
    nt = struct.unpack_from('<I', data, 0x3C)[0]
    sections, optional_size = struct.unpack_from('<H12xH', data, nt + 6)
    optional = nt + 24
    magic = struct.unpack_from('<H', data, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    base = struct.unpack_from('<I', data, directories + 2 * 8)[0]  # the resource directory
    table = optional + optional_size

    def offset(rva):
        for i in range(sections):
            size, address, raw_size, raw = struct.unpack_from('<IIII', data, table + 40 * i + 8)
            if address <= rva < address + max(size, raw_size):
                return raw + rva - address
        raise ValueError(f'address {rva:#x} lies in no section')

    def entries(directory):
        named, numbered = struct.unpack_from('<HH', data, offset(base + directory) + 12)
        for i in range(named + numbered):
            key, target = struct.unpack_from('<II', data, offset(base + directory) + 16 + 8 * i)
            yield key, target

    found = {}
    for kind, names in entries(0):
        for name, languages in entries(names & 0x7FFFFFFF):
            for language, leaf in entries(languages & 0x7FFFFFFF):
                rva, size = struct.unpack_from('<II', data, offset(base + leaf))
                found[(kind, name, language)] = data[offset(rva):offset(rva) + size]
    return found


def read_id(data, offset):
    if struct.unpack_from('<H', data, offset)[0] == 0xFFFF:
        return struct.unpack_from('<H', data, offset + 2)[0], offset + 4
    end = offset
    while data[end:end + 2] != b'\0\0':
        end += 2
    return data[offset:end].decode('utf-16-le'), end + 2


def read_res(data):
    """(type, name, language) -> bytes for every entry of a .res file."""
    entries, offset = {}, 0
    while offset < len(data):
        data_size, header_size = struct.unpack_from('<II', data, offset)
        kind, at = read_id(data, offset + 8)
        name, at = read_id(data, at)
        at += -at % 4
        language = struct.unpack_from('<H', data, at + 6)[0]
        body = data[offset + header_size:offset + header_size + data_size]
        if data_size:
            entries[(kind, name, language)] = body
        offset += header_size + data_size
        offset += -offset % 4
    return entries


def string_block(body):
    """The 16 texts of one string-table block."""
    texts, at = [], 0
    for _ in range(16):
        length = struct.unpack_from('<H', body, at)[0]
        texts.append(body[at + 2:at + 2 + 2 * length].decode('utf-16-le'))
        at += 2 + 2 * length
    return texts


def main():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument('source')
    parser.add_argument('windres', nargs='?')
    parser.add_argument('--stubs')
    arguments = parser.parse_args()
    source, windres = arguments.source, arguments.windres
    require = os.environ.get('TAVO_REQUIRE_WINDOWS') == '1'
    if not windres:
        for candidate in ('i686-w64-mingw32-windres', 'x86_64-w64-mingw32-windres', 'windres'):
            windres = shutil.which(candidate)
            if windres:
                break
    if not windres or not shutil.which(windres):
        if require:
            print('FAIL: no windres')
            return 1
        print('SKIP: no windres')
        return 77

    failures = []

    def check(condition, message):
        if not condition:
            failures.append(message)

    with tempfile.TemporaryDirectory() as scratch:
        res = os.path.join(scratch, 'stub.res')
        subprocess.run([windres, '-I', source, '-O', 'res', '-i', 'resources/stub.rc',
                        '-o', res], cwd=source, check=True)
        with open(res, 'rb') as f:
            entries = read_res(f.read())

    for language, expected in EXPECTED_DIALOGS.items():
        got = entries.get((RT_DIALOG, 103, language))
        check(got is not None, f'dialog 103 missing in language {language}')
        if got is not None:
            # The compiler may pad the resource's end; the template itself must match.
            check(got[:len(expected)] == expected and not got[len(expected):].strip(b'\0'),
                  f'dialog 103 ({language}) differs:\n  got      {got.hex()}\n'
                  f'  expected {expected.hex()}')

    for language, expected in EXPECTED_STRINGS.items():
        body = entries.get((RT_STRING, 1, language))  # block 1 holds ids 0..15
        check(body is not None, f'string table missing in language {language}')
        if body is None:
            continue
        texts = string_block(body)
        for string_id, text in expected.items():
            check(texts[string_id] == text,
                  f'string {string_id} ({language}): got {texts[string_id]!r}, expected {text!r}')
            check(text.encode('cp1252').decode('cp1252') == text,
                  f'string {string_id} ({language}) is not code page 1252 text')
        others = [i for i, t in enumerate(texts) if t and i not in expected]
        check(not others, f'unexpected strings {others} ({language})')

    groups = [key for key in entries if key[0] == RT_GROUP_ICON]
    check([key[1] for key in groups] == [103], f'icon groups: {groups}')
    if groups:
        group = entries[groups[0]]
        reserved, kind, count = struct.unpack_from('<HHH', group, 0)
        check((reserved, kind, count) == (0, 1, 2), f'icon group header {reserved, kind, count}')
        sizes = []
        for i in range(count):
            width, height, colours, _, planes, bits, size, icon_id = struct.unpack_from(
                '<BBBBHHIH', group, 6 + 14 * i)
            sizes.append((width, height))
            check((colours, planes, bits) == (16, 1, 4),
                  f'icon {width}x{height}: colours {colours}, planes {planes}, bits {bits}')
            image = next((v for k, v in entries.items() if k[0] == RT_ICON and k[1] == icon_id),
                         None)
            check(image is not None and len(image) == size, f'icon image {icon_id} missing')
            if image is not None:
                header = struct.unpack_from('<IiiHH', image, 0)
                check(header == (40, width, 2 * height, 1, 4),
                      f'icon image {icon_id} header {header}')
        check(sorted(sizes) == [(16, 16), (32, 32)], f'icon sizes {sizes}')

    manifests = [key for key in entries if key[0] == RT_MANIFEST]
    check([key[1] for key in manifests] == [1], f'manifests: {manifests}, expected one of id 1')
    for key in manifests:
        failures.extend(manifest_faults(entries[key]))

    stubs_checked = 0
    for target in ('win32', 'win64') if arguments.stubs else ():
        stub = os.path.join(arguments.stubs, target, 'stub.exe')
        if not os.path.isfile(stub):
            check(not require, f'no stub at {stub}')
            if not require:
                print(f'note: no stub at {stub}, not checked')
            continue
        stubs_checked += 1
        with open(stub, 'rb') as f:
            carried = pe_resources(f.read())
        differing = sorted(key for key in entries if carried.get(key) != entries[key])
        check(not differing, f'{target} stub: resources missing or different: {differing}')
        check(set(carried) == set(entries),
              f'{target} stub: resources beyond the script: {sorted(set(carried) - set(entries))}')

    for failure in failures:
        print('FAIL:', failure)
    if failures:
        return 1
    print('PASS: dialogs, strings, icon and manifest as intended' +
          (f', {stubs_checked} stubs carry them' if stubs_checked else ''))
    return 0


if __name__ == '__main__':
    sys.exit(main())
