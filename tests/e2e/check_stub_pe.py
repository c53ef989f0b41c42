#!/usr/bin/env python3
"""Checks the finished Windows stubs and the installers tavopack makes of them.

  check_stub_pe.py stub TARGET STUB_EXE
      One stub: a valid program of the target's machine (win32 or win64),
      large-address aware, nothing after its last section's data, no time
      stamp, no symbols, no signature, no payload section yet, a right
      checksum, and an empty slot for one more section header within its
      headers.
  check_stub_pe.py installer TARGET STUB_EXE INSTALLER_EXE RECORD_FILE
      An installer against its stub and the payload record it must carry (a
      file as "tavopack pack" writes it): the stub's bytes (the large-address
      flag among them), with the section
      count, image size, initialised-data size and checksum raised for one
      more section, that section's header in the free slot, and its data at
      the end: the record, padded with zeros to the file alignment.
  check_stub_pe.py test TAVOPACK STUBS_ROOT
      Both of the above for STUBS_ROOT/win32/stub.exe and STUBS_ROOT/win64/stub.exe,
      with installers of product folders of a few sizes made by TAVOPACK.
      Exits 77 (skipped) when a stub is missing, unless TAVO_REQUIRE_WINDOWS=1.
"""

import os
import random
import struct
import subprocess
import sys
import tempfile

PAYLOAD_SECTION = b".tavo\0\0\0"
PAYLOAD_FLAGS = 0x40000040  # initialised data, readable
SECTION_HEADER_SIZE = 40
MACHINES = {"win32": (0x014C, 0x10B), "win64": (0x8664, 0x20B)}
SECURITY_DIRECTORY = 4
# IMAGE_FILE_LARGE_ADDRESS_AWARE: without it a 32-bit program on 64-bit
# Windows has 2 GiB of addresses instead of 4, where the payload section and
# the image block of a big product do not fit together; a 64-bit program
# without it is even held below 2 GiB.
LARGE_ADDRESS_AWARE = 0x20


class Fault(Exception):
    pass


def u16(data, offset):
    return struct.unpack_from("<H", data, offset)[0]


def u32(data, offset):
    return struct.unpack_from("<I", data, offset)[0]


def align(value, alignment):
    return (value + alignment - 1) // alignment * alignment


def pe_checksum(data, field):
    """The image checksum: 16-bit words summed with their carries folded back
    in, the checksum field itself counted as zero, plus the file's length."""
    padded = data + b"\0" * (len(data) & 1)
    total = 0
    for (word,) in struct.iter_unpack("<H", padded):
        total += word
    for offset in (field, field + 2):  # take the stored field out again
        total -= u16(padded, offset)
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


class Image:
    """The header fields this check needs, with their file offsets."""

    def __init__(self, data, target):
        self.data = data
        if len(data) < 0x40 or data[:2] != b"MZ":
            raise Fault("no DOS header")
        self.nt = u32(data, 0x3C)
        if data[self.nt:self.nt + 4] != b"PE\0\0":
            raise Fault("no PE signature at e_lfanew")
        coff = self.nt + 4
        machine, magic = MACHINES[target]
        if u16(data, coff) != machine:
            raise Fault(f"machine {u16(data, coff):#x}, expected {machine:#x} for {target}")
        self.sections_field = coff + 2
        self.sections = u16(data, coff + 2)
        self.time_stamp = u32(data, coff + 4)
        self.symbols = (u32(data, coff + 8), u32(data, coff + 12))
        optional_size = u16(data, coff + 16)
        self.characteristics = u16(data, coff + 18)
        self.optional = coff + 20
        o = self.optional
        if u16(data, o) != magic:
            raise Fault(f"optional header magic {u16(data, o):#x}, expected {magic:#x}")
        self.initialized_field = o + 8
        self.initialized = u32(data, o + 8)
        self.section_alignment = u32(data, o + 32)
        self.file_alignment = u32(data, o + 36)
        self.image_size_field = o + 56
        self.image_size = u32(data, o + 56)
        self.headers_size = u32(data, o + 60)
        self.checksum_field = o + 64
        self.checksum = u32(data, o + 64)
        self.subsystem = u16(data, o + 68)
        directories = o + (96 if magic == 0x10B else 112)
        count = u32(data, directories - 4)
        self.security = (struct.unpack_from("<II", data, directories + 8 * SECURITY_DIRECTORY)
                         if count > SECURITY_DIRECTORY else (0, 0))
        self.table = o + optional_size
        self.table_end = self.table + SECTION_HEADER_SIZE * self.sections
        if self.table_end > len(data):
            raise Fault("the section table runs past the end of the file")
        self.headers = []
        for i in range(self.sections):
            at = self.table + SECTION_HEADER_SIZE * i
            name = data[at:at + 8]
            vsize, va, raw_size, raw_pointer = struct.unpack_from("<IIII", data, at + 8)
            flags = u32(data, at + 36)
            self.headers.append((name, vsize, va, raw_size, raw_pointer, flags))

    def data_end(self):
        return max((p + r for _, _, _, r, p, _ in self.headers if r), default=self.headers_size)

    def virtual_end(self):
        return max(va + max(v, r) for _, v, va, r, _, _ in self.headers)


def check_stub(target, path):
    with open(path, "rb") as f:
        data = f.read()
    pe = Image(data, target)
    problems = []
    if pe.subsystem != 2:
        problems.append(f"subsystem {pe.subsystem}, not the windowed one (2)")
    if not pe.characteristics & LARGE_ADDRESS_AWARE:
        problems.append(f"characteristics {pe.characteristics:#x} lack the large-address flag "
                        f"({LARGE_ADDRESS_AWARE:#x})")
    if pe.time_stamp != 0:
        problems.append(f"time stamp {pe.time_stamp:#x}: the build would not repeat")
    if pe.symbols != (0, 0):
        problems.append("a symbol table is left in the file")
    if pe.security != (0, 0):
        problems.append("the stub carries a signature, which a new section would break")
    if any(name == PAYLOAD_SECTION for name, *_ in pe.headers):
        problems.append("the stub already has a payload section")
    slot = pe.data[pe.table_end:pe.table_end + SECTION_HEADER_SIZE]
    if pe.table_end + SECTION_HEADER_SIZE > pe.headers_size:
        problems.append(f"no room for one more section header: the table ends at "
                        f"{pe.table_end:#x}, the headers at {pe.headers_size:#x}")
    elif slot != b"\0" * SECTION_HEADER_SIZE:
        problems.append(f"the bytes after the section table ({pe.table_end:#x}) are in use")
    first_data = min((p for _, _, _, r, p, _ in pe.headers if r), default=len(data))
    if pe.headers_size > first_data:
        problems.append("the headers overlap the first section's data")
    for name, vsize, va, raw_size, raw_pointer, _ in pe.headers:
        if raw_size % pe.file_alignment or (raw_size and raw_pointer % pe.file_alignment):
            problems.append(f"section {name!r} is not placed at the file alignment")
        if raw_pointer + raw_size > len(data):
            problems.append(f"section {name!r} runs past the end of the file")
    if pe.data_end() != len(data):
        problems.append(f"{len(data) - pe.data_end()} bytes follow the last section's data")
    if pe.image_size != align(pe.virtual_end(), pe.section_alignment):
        problems.append(f"SizeOfImage {pe.image_size:#x} does not end with the last section")
    if pe.checksum not in (0, pe_checksum(data, pe.checksum_field)):
        problems.append(f"checksum {pe.checksum:#x}, computed "
                        f"{pe_checksum(data, pe.checksum_field):#x}")
    if problems:
        raise Fault("; ".join(problems))
    free = (pe.headers_size - pe.table_end) // SECTION_HEADER_SIZE
    print(f"{path}: {target}, {len(data)} bytes, {pe.sections} sections, large-address aware, "
          f"room for {free} more section headers, nothing after the last section")
    return pe


def check_installer(target, stub_path, installer_path, record_path):
    with open(stub_path, "rb") as f:
        stub = f.read()
    with open(installer_path, "rb") as f:
        data = f.read()
    with open(record_path, "rb") as f:
        record = f.read()
    base = Image(stub, target)
    pe = Image(data, target)
    raw_size = align(len(record), base.file_alignment)
    problems = []

    def expect(what, got, wanted):
        if got != wanted:
            problems.append(f"{what}: {got:#x}, expected {wanted:#x}")

    expect("NumberOfSections", pe.sections, base.sections + 1)
    expect("large-address flag", pe.characteristics & LARGE_ADDRESS_AWARE, LARGE_ADDRESS_AWARE)
    expect("SizeOfImage", pe.image_size,
           base.image_size + align(len(record), base.section_alignment))
    # The initialised-data total grows by the new section's file-aligned
    # size, as ld counts its own sections.
    expect("SizeOfInitializedData", pe.initialized, base.initialized + raw_size)
    expect("CheckSum", pe.checksum, pe_checksum(data, pe.checksum_field))
    expect("file size", len(data), len(stub) + raw_size)
    if pe.sections == base.sections + 1:
        name, vsize, va, rsize, pointer, flags = pe.headers[-1]
        if name != PAYLOAD_SECTION:
            problems.append(f"last section {name!r}, expected {PAYLOAD_SECTION!r}")
        expect("payload VirtualSize", vsize, len(record))
        expect("payload VirtualAddress", va, base.image_size)
        expect("payload SizeOfRawData", rsize, raw_size)
        expect("payload PointerToRawData", pointer, len(stub))
        expect("payload Characteristics", flags, PAYLOAD_FLAGS)
        at = pe.table_end - SECTION_HEADER_SIZE
        if any(data[at + 24:at + 36]):
            problems.append("the payload section names relocations or line numbers")
    # Every other byte of the stub stays as it was.
    changed = {(pe.sections_field, 2), (pe.image_size_field, 4), (pe.initialized_field, 4),
               (pe.checksum_field, 4), (base.table_end, SECTION_HEADER_SIZE)}
    patched = bytearray(stub)
    for offset, size in changed:
        patched[offset:offset + size] = data[offset:offset + size]
    if bytes(patched) != data[:len(stub)]:
        first = next(i for i in range(len(stub)) if patched[i] != data[i])
        problems.append(f"the stub's bytes changed at {first:#x}")
    if data[len(stub):] != record + b"\0" * (raw_size - len(record)):
        problems.append("the section's data is not the record padded with zeros")
    if problems:
        raise Fault("; ".join(problems))
    print(f"{installer_path}: the stub plus a {len(record)}-byte record in "
          f"{PAYLOAD_SECTION.rstrip(bytes(1)).decode()}")


def skip(reason):
    if os.environ.get("TAVO_REQUIRE_WINDOWS") == "1":
        print(f"FAIL: {reason}")
        sys.exit(1)
    print(f"SKIP: {reason}")
    sys.exit(77)


def run_test(tavopack, stubs_root):
    stubs = {t: os.path.join(stubs_root, t, "stub.exe") for t in MACHINES}
    for target, path in stubs.items():
        if not os.path.isfile(path):
            skip(f"no {target} stub at {path}")
    # Product folders whose records fall on different sizes against the file
    # alignment: a few bytes, and one noisy file each of several lengths.
    rng = random.Random(5)
    folders = {"tiny": {"Setup.exe": b"setup"}}
    for size in (511, 4096, 70001):
        folders[f"noise-{size}"] = {"Setup.exe": b"setup", "data/noise.bin": rng.randbytes(size)}
    failed = False
    with tempfile.TemporaryDirectory() as work:
        for target, stub in stubs.items():
            try:
                check_stub(target, stub)
            except Fault as fault:
                print(f"FAIL: {stub}: {fault}")
                failed = True
                continue
            for folder, files in folders.items():
                product = os.path.join(work, folder)
                for name, content in files.items():
                    os.makedirs(os.path.dirname(os.path.join(product, name)), exist_ok=True)
                    with open(os.path.join(product, name), "wb") as f:
                        f.write(content)
                record = os.path.join(work, f"{folder}.payload")
                installer = os.path.join(work, f"{folder}-{target}.exe")
                for command in (
                        [tavopack, "pack", product, "-o", record, "--first", "Setup.exe",
                         "--quiet"],
                        [tavopack, "installer", product, "-o", installer, "--target", target,
                         "--stub-dir", os.path.dirname(stub), "--first", "Setup.exe", "-q"]):
                    result = subprocess.run(command, capture_output=True, text=True)
                    if result.returncode != 0:
                        print(f"FAIL: {' '.join(command)}: {result.stderr.strip()}")
                        sys.exit(1)
                try:
                    check_installer(target, stub, installer, record)
                except Fault as fault:
                    print(f"FAIL: {installer}: {fault}")
                    failed = True
    return 1 if failed else 0


def main(argv):
    try:
        if len(argv) == 4 and argv[1] == "stub" and argv[2] in MACHINES:
            check_stub(argv[2], argv[3])
            return 0
        if len(argv) == 6 and argv[1] == "installer" and argv[2] in MACHINES:
            check_installer(argv[2], argv[3], argv[4], argv[5])
            return 0
        if len(argv) == 4 and argv[1] == "test":
            return run_test(argv[2], argv[3])
    except Fault as fault:
        print(f"FAIL: {fault}")
        return 1
    print(__doc__.strip(), file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
