#!/usr/bin/env python3
"""Fails when a folder includes a folder above it, or when code outside
platform/ reaches for the operating system.

The folders, from the top: tools (tavopack's command line), packer (the
image builder, the compressor and the resource writer, which share the
payload's formats and constants with the stub), then the stub's own layers:
startup, progress, payload, probe, config, unpack, platform, resources. Each
may include itself and the folders below it; what must flow up goes through
a callback, or (for the process entry) through platform::ProgramMain, which
the program defines. The stub never includes the packer or the tools.

Only platform/ knows which operating system it runs on: elsewhere no
operating-system header (windows.h, unistd.h, sys/..., io.h, ...) is
included and no system is tested for in the preprocessor (#ifdef _WIN32,
defined(__linux__), ...). Compiler and processor headers (cpuid.h, the
intrinsics) are not the system's and stay allowed.

Usage: check_layers.py SOURCE_DIR
"""
import pathlib
import re
import sys

ORDER = ["tools", "packer",
         "startup", "progress", "payload", "probe", "config", "unpack", "platform", "resources"]
SYSTEM_FOLDER = "platform"
SUFFIXES = (".h", ".cpp", ".rc")

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/', re.MULTILINE)
ANY_INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.MULTILINE)
SYSTEM_HEADER_FOLDERS = ("sys/", "linux/", "asm/", "bits/", "mach/", "arpa/", "net/", "netinet/")
SYSTEM_HEADERS = {
    # POSIX and its relatives
    "unistd.h", "fcntl.h", "dirent.h", "pthread.h", "spawn.h", "dlfcn.h", "poll.h", "termios.h",
    "pwd.h", "grp.h", "syslog.h", "sched.h", "semaphore.h", "netdb.h", "glob.h", "fnmatch.h",
    "libgen.h", "ftw.h", "utime.h", "iconv.h", "langinfo.h", "nl_types.h",
    # Windows and its C runtime's own
    "io.h", "direct.h", "process.h", "conio.h", "share.h", "tchar.h", "shellapi.h", "shlobj.h",
    "shlwapi.h", "shobjidl.h", "commctrl.h", "commdlg.h", "objbase.h", "ole2.h", "psapi.h",
    "tlhelp32.h", "userenv.h", "knownfolders.h", "aclapi.h", "sddl.h", "ntdef.h", "ntstatus.h",
    "lmcons.h", "ws2tcpip.h", "versionhelpers.h", "processthreadsapi.h", "fileapi.h",
    "handleapi.h", "synchapi.h", "libloaderapi.h", "errhandlingapi.h", "stringapiset.h",
}
WINDOWS_HEADER = re.compile(r"win[a-z0-9_]*\.h")  # windows.h, winbase.h, winreg.h, ...
SYSTEM_CHECK = re.compile(
    r"^\s*#\s*(?:if|ifdef|ifndef|elif|elifdef|elifndef)\b[^\n]*?"
    r"\b(_WIN32|_WIN64|__WIN32__|__MINGW32__|__MINGW64__|__CYGWIN__|__linux__|__linux|"
    r"__unix__|__unix|__APPLE__|__MACH__|__FreeBSD__|__ANDROID__|__GLIBC__|_POSIX_VERSION)\b",
    re.MULTILINE)


def sources(root, folder):
    for path in sorted((root / folder).rglob("*")):
        if path.suffix in SUFFIXES:
            yield path, path.read_text(encoding="utf-8", errors="replace")


def line_of(text, match):
    return text.count("\n", 0, match.start()) + 1


def is_system_header(name):
    name = name.lower()
    return (name.startswith(SYSTEM_HEADER_FOLDERS) or name in SYSTEM_HEADERS
            or WINDOWS_HEADER.fullmatch(name) is not None)


def faults(root):
    rank = {name: i for i, name in enumerate(ORDER)}
    for folder in ORDER:
        for path, text in sources(root, folder):
            where = path.relative_to(root)
            for match in INCLUDE.finditer(text):
                target = match.group(1)
                if target in rank and rank[target] < rank[folder]:
                    yield (f"{where}:{line_of(text, match)}: includes {target}/, "
                           f"a folder above {folder}/")
            if folder == SYSTEM_FOLDER:
                continue
            for match in ANY_INCLUDE.finditer(text):
                if is_system_header(match.group(1)):
                    yield (f"{where}:{line_of(text, match)}: includes the operating system's "
                           f"{match.group(1)}, which only {SYSTEM_FOLDER}/ may")
            for match in SYSTEM_CHECK.finditer(text):
                yield (f"{where}:{line_of(text, match)}: tests for the operating system "
                       f"({match.group(1)}), which only {SYSTEM_FOLDER}/ may")


def main():
    root = pathlib.Path(sys.argv[1])
    missing = [folder for folder in ORDER if not (root / folder).is_dir()]
    if missing:
        print("no such folder: " + ", ".join(missing))
        return 1
    found = list(faults(root))
    for fault in found:
        print(fault)
    if found:
        return 1
    print("every folder includes only itself and the folders below it: " + " > ".join(ORDER))
    print(f"only {SYSTEM_FOLDER}/ includes operating-system headers or tests for the system")
    return 0


if __name__ == "__main__":
    sys.exit(main())
