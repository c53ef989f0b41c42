#!/bin/bash
# Big payloads under Wine: how large a folder of incompressible files the
# win32 installer (under 32-bit Wine) and the win64 installer (under wine64)
# install, with the time and peak memory of each run, and what stops the
# next size up.
#
# For each size of a ladder (MiB of file data) it makes a folder of random
# files (100 MiB each, the rest in one smaller file) with a setup probe as
# Setup.exe, builds the target's installer at level 1 (time, and whether
# tavopack warned), and runs it once in a fresh work folder of one Wine
# prefix on a private virtual display. A run counts as installed when the
# installer ended with 0, every file in the work folder equals the folder's
# and the probe was started there. Otherwise the row says what happened: the
# message box the installer showed (an answer helper presses its OK button
# and reports its text), the installer not starting, or no end within the
# deadline.
#
# Time and memory are GNU time's for the installer process: wall time from
# start to exit (unpacking and writing every file; the probe is started and
# not waited for) and the maximum resident set size. The Wine loader
# becomes the Windows program itself (for win32 through qemu-i386, whose
# own memory is counted with it), so this is the installer's own process.
#
# Usage: bench/big_payload.sh [BUILD_DIR] [STUBS_ROOT]
#   BUILD_DIR   holds tavopack (default build)
#   STUBS_ROOT  holds win32/stub.exe and win64/stub.exe (default BUILD_DIR/stubs)
#   WIN32_MIB="700 900 1000 1024 1000+1000" and WIN64_MIB="1536 2040 2048" pick
#   the sizes (R+Z: R MiB of random files and Z MiB of zeros; empty for none);
#   DEADLINE (seconds per installer run, default 900).
# Needs Wine with 32-bit Wine (scripts/setup-wine32.sh), Xvfb, both MinGW-w64
# compilers and GNU time; about three times the largest size in free disk
# below $TMPDIR (default /tmp); about an hour with the default sizes on two
# cores. Writes bench/results/big-payload.md (or the file RESULTS names),
# keeping the part of it from the line "## Reading" on.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${1:-build}
STUBS_ROOT=${2:-$BUILD/stubs}
RESULTS=${RESULTS:-$ROOT/bench/results/big-payload.md}
WIN32_MIB=${WIN32_MIB-700 900 1000 1024 1000+1000}
WIN64_MIB=${WIN64_MIB-1536 2040 2048}
DEADLINE=${DEADLINE:-900}
CHUNK_MIB=100

for t in win32 win64; do
  [ -f "$STUBS_ROOT/$t/stub.exe" ] || { echo "no $STUBS_ROOT/$t/stub.exe" >&2; exit 1; }
done
[ -x "$BUILD/tavopack" ] || { echo "no $BUILD/tavopack: build $BUILD first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "no GNU time (Debian package time)" >&2; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/tavo-bigpayload-XXXXXX")
# A copy of the packer and its stubs, so that a rebuild meanwhile changes nothing.
mkdir -p "$WORK/tools/stubs"
cp "$BUILD/tavopack" "$WORK/tools/tavopack"
cp -r "$STUBS_ROOT/win32" "$STUBS_ROOT/win64" "$WORK/tools/stubs/"
TAVOPACK=$WORK/tools/tavopack

HERE="$ROOT/tests/e2e"
# shellcheck source=../tests/e2e/wine_session.sh
. "$HERE/wine_session.sh"
session_fail() { printf 'big_payload: %s\n' "$*" >&2; exit 1; }
cleanup() {
  end_session
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# The helpers of each target: the setup probe and the box answerer.
for t in win32 win64; do
  session_need_tools "$WORK/tools/stubs/$t"
  mkdir -p "$WORK/$t"
  "$TARGET_CC" -O2 -mwindows -static -s "$HERE/windows_setup_probe.c" -o "$WORK/$t/Setup.exe"
  "$TARGET_CC" -O2 -static -s "$HERE/windows_answer_box.c" -o "$WORK/$t/answer-box.exe"
done

start_display
new_wine_prefix "$WORK/prefix"
export LC_ALL=C.UTF-8
WORK_FOLDER="$WINE_TEMP/Tavo.50"

# chunk N: the path of the N-th random file of CHUNK_MIB, made on first use.
chunk() {
  local path="$WORK/pool/chunk$1.bin"
  if [ ! -f "$path" ]; then
    mkdir -p "$WORK/pool"
    head -c $((CHUNK_MIB << 20)) /dev/urandom > "$path"
  fi
  echo "$path"
}

# make_folder TARGET SIZE: $WORK/product with the target's probe as
# Setup.exe and SIZE MiB of random files (links to the pool, which the
# installer copies like any file); a SIZE of R+Z adds a file of Z MiB of
# zeros, which packs to almost nothing but takes its room in the image.
make_folder() {
  local mib=${2%+*} i=0
  rm -rf "$WORK/product"
  mkdir -p "$WORK/product/data"
  cp "$WORK/$1/Setup.exe" "$WORK/product/Setup.exe"
  if [ "$2" != "$mib" ]; then truncate -s "${2#*+}M" "$WORK/product/data/zeros.bin"; fi
  while [ $((mib - i * CHUNK_MIB)) -ge $CHUNK_MIB ]; do
    ln "$(chunk $i)" "$WORK/product/data/part$(printf %02d $i).bin"
    i=$((i + 1))
  done
  if [ $((mib - i * CHUNK_MIB)) -gt 0 ]; then
    head -c $(((mib - i * CHUNK_MIB) << 20)) "$(chunk $i)" > "$WORK/product/data/rest.bin"
  fi
}

# installed_intact: true when every file of the product is in the work
# folder with the same bytes.
installed_intact() {
  local f
  while IFS= read -r f; do
    cmp -s "$WORK/product/$f" "$WORK_FOLDER/$f" || return 1
  done < <(cd "$WORK/product" && find . -type f)
}

# run_size TARGET SIZE: builds and runs one installer; appends a row
# "target<TAB>MiB<TAB>installer bytes<TAB>build s<TAB>warned<TAB>run s<TAB>peak MiB<TAB>outcome".
run_size() {
  local target=$1 mib=$2 exe="$WORK/big-$1.exe" status=0 outcome seconds="" kib="" warned=no
  session_need_tools "$WORK/tools/stubs/$target"
  make_folder "$target" "$mib"
  rm -f "$exe"
  if ! /usr/bin/time -f '%e %M' -o "$WORK/build-time" "$TAVOPACK" installer "$WORK/product" \
      -o "$exe" --target "$target" --stub-dir "$WORK/tools/stubs/$target" --first Setup.exe \
      -l 1 -q 2> "$WORK/build-err"; then
    outcome="tavopack refused: $(head -n 1 "$WORK/build-err" | sed 's/^tavopack: //')"
    printf '%s\t%s\t-\t-\t-\t-\t-\t%s\n' "$target" "$mib" "$outcome" >> "$WORK/rows"
    return 0
  fi
  read -r build_s _ < "$WORK/build-time"
  if grep -q 'warning' "$WORK/build-err"; then warned=yes; fi

  rm -rf "$WORK_FOLDER" "$WORK/box.txt"
  sync
  "$TARGET_WINE" "$WORK/$target/answer-box.exe" "Tavo! Installer" \
    "$(windows_path "$WORK/box.txt")" "$DEADLINE" > /dev/null 2>&1 &
  local answer=$!
  (cd "$WORK" && /usr/bin/time -f '%e %M' -o "$WORK/run-time" \
    timeout "$DEADLINE" "$TARGET_WINE" "$exe") < /dev/null > "$WORK/wine-output.txt" 2>&1 ||
    status=$?
  if [ -f "$WORK/box.txt" ] || ! kill -0 "$answer" 2> /dev/null; then
    wait "$answer" || true
  else
    kill "$answer" 2> /dev/null || true
    wait "$answer" 2> /dev/null || true
  fi
  read -r seconds kib < <(tail -n 1 "$WORK/run-time") || true

  if [ "$status" -eq 0 ] && wait_for_file "$WORK_FOLDER/setup-ran.txt" 60 && installed_intact; then
    outcome=installed
  elif [ -s "$WORK/box.txt" ]; then
    outcome="box: $(head -n 1 "$WORK/box.txt" | tr -d '\r')"
  elif [ "$status" -eq 124 ]; then
    outcome="no end within ${DEADLINE} s"
  else
    outcome="ended with $status: $(grep -v '^[[:space:]]*$' "$WORK/wine-output.txt" | tail -n 1)"
  fi
  "$WINESERVER" -w
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$target" "$mib" "$(stat -c %s "$exe")" "$build_s" \
    "$warned" "${seconds:--}" "$(( ${kib:-0} / 1024 ))" "$outcome" >> "$WORK/rows"
  rm -rf "$WORK_FOLDER" "$exe"
}

: > "$WORK/rows"
for mib in $WIN32_MIB; do run_size win32 "$mib"; tail -n 1 "$WORK/rows" >&2; done
for mib in $WIN64_MIB; do run_size win64 "$mib"; tail -n 1 "$WORK/rows" >&2; done
end_session

kept=""
if [ -f "$RESULTS" ]; then kept=$(sed -n '/^## Reading/,$p' "$RESULTS"); fi
python3 - "$WORK/rows" "$(nproc)" "$("$WINE" --version)" "$(date -u +%Y-%m-%d)" \
  "$(git -C "$ROOT" rev-parse --short HEAD 2> /dev/null || echo unknown)" > "$RESULTS" <<'PY'
import sys
rows_file, cores, wine, when, commit = sys.argv[1:]
rows = [l.rstrip("\n").split("\t") for l in open(rows_file)]
print("# Big payloads under Wine")
print()
print(f"Written by `bench/big_payload.sh` on {when} (commit {commit}, {cores} shared cores, {wine};")
print("win32 under 32-bit Wine through qemu-i386, win64 under wine64). Folders of random")
print("(incompressible) files plus a setup probe (R+Z: R MiB of random files and a file of Z MiB of")
print("zeros); installers built with `tavopack installer -l 1`;")
print("one run each in a fresh work folder. Run time and peak memory: GNU time on the installer")
print("process (wall time to its exit; maximum resident set size, for win32 with qemu-i386's own).")
print()
print("| target | folder MiB | installer bytes | build s | tavopack warned | run s | peak MiB | outcome |")
print("|---|---:|---:|---:|---|---:|---:|---|")
for target, mib, size, build, warned, run, peak, outcome in rows:
    size = f"{int(size):,}" if size.isdigit() else size
    print(f"| {target} | {mib} | {size} | {build} | {warned} | {run} | {peak} | {outcome} |")
PY
if [ -n "$kept" ]; then printf '\n%s\n' "$kept" >> "$RESULTS"; fi
cat "$RESULTS"
