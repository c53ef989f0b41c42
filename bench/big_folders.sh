#!/bin/bash
# Big product folders through every command, as whole processes: folders of
# 25,000, 50,000 and 100,000 small files (time should grow about linearly
# with the count), and one folder whose image comes close to the 2 GiB limit.
# For each: pack (default level), a win32 installer, list, extract, and the
# host installer run (TMPDIR set), wall time and peak resident memory (GNU
# time). COUNTS="..." picks other file counts; LARGE=0 leaves the large
# folder out.
#
# Usage: bench/big_folders.sh [BUILD_DIR]   (default: build)
# Needs about 8 GB of free disk below $TMPDIR (default /tmp). Writes
# bench/results/big-folders.md.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
TAVOPACK="$BUILD/tavopack"
RESULTS=bench/results
WORK=$(mktemp -d "${TMPDIR:-/tmp}/tavo-big-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
sh scripts/install-deps.sh time python3

# make_small DIR COUNT: COUNT text files of 100 to 700 bytes, 1,000 to a
# folder, plus a no-op Setup.exe for the host installer.
make_small() {
  python3 - "$1" "$2" <<'PY'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
words = "alpha beta gamma delta install product file folder version readme licence".split()
for i in range(count):
    d = os.path.join(root, "part%03d" % (i // 1000))
    if i % 1000 == 0:
        os.makedirs(d, exist_ok=True)
    n = 100 + (i * 7919) % 600
    text = " ".join(words[(i + k) % len(words)] + str(i % (k + 3)) for k in range(n // 6))
    with open(os.path.join(d, "file%06d.txt" % i), "w") as f:
        f.write(text[:n])
PY
  printf '#!/bin/sh\nexit 0\n' > "$1/Setup.exe"
  chmod +x "$1/Setup.exe"
}

# make_large DIR: 20 files of 102,000,000 bytes (an image of about 1.9 GiB),
# half of each noise and half text, so that packing meets both.
make_large() {
  mkdir -p "$1"
  python3 - "$1" <<'PY'
import os, sys
root = sys.argv[1]
size = 102_000_000
line = b"".join(b"line %d of a long installer-like text file, version 1.%d\n" % (i, i % 97) for i in range(20000))
for i in range(20):
    with open(os.path.join(root, "data%02d.bin" % i), "wb") as f:
        noise = os.urandom(size // 2)
        f.write(noise)
        left = size - len(noise)
        while left > 0:
            piece = line[: min(left, len(line))]
            f.write(piece)
            left -= len(piece)
PY
  printf '#!/bin/sh\nexit 0\n' > "$1/Setup.exe"
  chmod +x "$1/Setup.exe"
}

# measure LABEL COMMAND...: "LABEL<TAB>seconds<TAB>peak MiB"
measure() {
  local label=$1; shift
  /usr/bin/time -f '%e %M' -o "$WORK/time" "$@" > /dev/null
  read -r seconds kib < <(tail -1 "$WORK/time")
  printf '%s\t%s\t%s\n' "$label" "$seconds" "$((kib / 1024))"
}

run_folder() {
  local name=$1 dir=$2
  local files bytes
  files=$(find "$dir" -type f | wc -l)
  bytes=$(du -sb "$dir" | cut -f1)
  measure "$name|$files|$bytes|pack" "$TAVOPACK" pack "$dir" -o "$WORK/$name.payload" -q
  measure "$name|$files|$bytes|installer (win32)" "$TAVOPACK" installer "$dir" -o "$WORK/$name.exe" -q
  rm -f "$WORK/$name.exe"
  "$TAVOPACK" installer "$dir" -o "$WORK/$name.installer" --target host -q
  measure "$name|$files|$bytes|list" "$TAVOPACK" list "$WORK/$name.payload"
  measure "$name|$files|$bytes|extract" "$TAVOPACK" extract "$WORK/$name.payload" -C "$WORK/x" -q
  diff -r "$dir" "$WORK/x" > /dev/null || { echo "extracted files differ for $name" >&2; exit 1; }
  rm -rf "$WORK/x"
  mkdir -p "$WORK/tmp"
  measure "$name|$files|$bytes|install (host)" env TMPDIR="$WORK/tmp" "$WORK/$name.installer"
  diff -r "$dir" "$WORK/tmp/Tavo.50" > /dev/null || { echo "installed files differ for $name" >&2; exit 1; }
  rm -rf "$WORK/tmp" "$WORK/$name.payload" "$WORK/$name.installer"
}

: > "$WORK/rows"
for count in ${COUNTS:-25000 50000 100000}; do
  make_small "$WORK/small$count" "$count"
  run_folder "small$count" "$WORK/small$count" >> "$WORK/rows"
  rm -rf "$WORK/small$count"
  tail -5 "$WORK/rows" >&2
done
if [ "${LARGE:-1}" = 1 ]; then
  make_large "$WORK/large"
  run_folder "large" "$WORK/large" >> "$WORK/rows"
  tail -5 "$WORK/rows" >&2
fi

mkdir -p "$RESULTS"
python3 - "$WORK/rows" "$(nproc)" "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')" \
  > "$RESULTS/big-folders.md" <<'PY'
import sys
rows = [l.rstrip("\n").split("\t") for l in open(sys.argv[1])]
print("# Big folders")
print()
print(f"Written by `bench/big_folders.sh` on a {sys.argv[2]}-core {sys.argv[3]}: one run of each")
print("command as a whole process; wall time and peak resident memory (GNU time). `installer")
print("(win32)` writes a Windows installer, `install (host)` runs the host installer of the same")
print("folder with TMPDIR set.")
print()
print("| folder | files | bytes | command | seconds | µs per file | peak MiB |")
print("|---|---:|---:|---|---:|---:|---:|")
for key, seconds, mib in rows:
    name, files, size, command = key.split("|")
    per = float(seconds) * 1e6 / int(files)
    print(f"| {name} | {int(files):,} | {int(size):,} | {command} | {seconds} | {per:.0f} | {mib} |")
PY
cat "$RESULTS/big-folders.md"
