#!/usr/bin/env python3
"""Fails when a folder of the stub includes a folder above it.

The stub's folders, from the top: startup, progress, payload, probe, config,
unpack, platform, resources. Each may include itself and the folders below
it; what must flow up goes through a callback, or (for the process entry)
through platform::ProgramMain, which the program defines.

Usage: check_layers.py SOURCE_DIR
"""
import pathlib
import re
import sys

ORDER = ["startup", "progress", "payload", "probe", "config", "unpack", "platform", "resources"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/', re.MULTILINE)


def upward_includes(root):
    rank = {name: i for i, name in enumerate(ORDER)}
    for folder in ORDER:
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in (".h", ".cpp", ".rc"):
                continue
            text = path.read_text(encoding="utf-8", errors="replace")
            for match in INCLUDE.finditer(text):
                target = match.group(1)
                if target in rank and rank[target] < rank[folder]:
                    yield path.relative_to(root), target


def main():
    root = pathlib.Path(sys.argv[1])
    found = list(upward_includes(root))
    for path, target in found:
        print(f"{path}: includes {target}/, a folder above {path.parts[0]}/")
    if found:
        return 1
    print("every folder includes only itself and the folders below it: " + " > ".join(ORDER))
    return 0


if __name__ == "__main__":
    sys.exit(main())
