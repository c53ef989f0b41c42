#!/bin/bash
# How long building an installer takes, as whole processes, against the peer
# a packager would pick instead: on the benchmarks' reference folder (about
# 13 MB, bench/make_corpus.sh), `tavopack installer` (win32, the default
# level 3 and level 9) against `makensis` of Debian's nsis package (solid
# LZMA and zlib, the x86 stub). Medians of RUNS runs (default 5); installer
# sizes. Writes bench/results/build-time.md.
#
# Usage: bench/build_time.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
RUNS=${RUNS:-5}
TAVOPACK="$BUILD/tavopack"
RESULTS=bench/results
WORK=$(mktemp -d "${TMPDIR:-/tmp}/tavo-build-time-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
sh scripts/install-deps.sh nsis wine64 alsa-utils python3

CORPUS="$WORK/corpus"
bash bench/make_corpus.sh "$CORPUS" "$WORK/audio"
printf 'MZ' > "$CORPUS/Setup.exe"
files=$(find "$CORPUS" -type f | wc -l)
bytes=$(du -sb "$CORPUS" | cut -f1)

# nsis_script COMPRESSOR OUT: a script that writes every file of the folder
# into a folder below the user's temporary folder, as ours does.
nsis_script() {
  cat > "$WORK/$2.nsi" <<NSI
Unicode true
SetCompressor $1
RequestExecutionLevel user
OutFile "$WORK/$2.exe"
Section
  SetOutPath "\$TEMP\\Tavo.50"
  File /r "$CORPUS/*"
SectionEnd
NSI
}
nsis_script "/SOLID lzma" nsis-lzma
nsis_script "zlib" nsis-zlib

# median NAME OUTPUT COMMAND...: "NAME<TAB>median seconds<TAB>output bytes"
median() {
  local name=$1 output=$2; shift 2
  local times=() start end
  for _ in $(seq "$RUNS"); do
    rm -f "$output"
    start=$(date +%s%N)
    "$@" > /dev/null
    end=$(date +%s%N)
    times+=($((end - start)))
  done
  local mid
  mid=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (RUNS + 1) / 2 ))p")
  printf '%s\t%s\t%s\n' "$name" "$(awk -v n="$mid" 'BEGIN{printf "%.3f", n/1e9}')" "$(stat -c %s "$output")"
}
{
  median "tavopack installer (level 3)" "$WORK/t3.exe" "$TAVOPACK" installer "$CORPUS" -o "$WORK/t3.exe" -q
  median "tavopack installer --level 9" "$WORK/t9.exe" "$TAVOPACK" installer "$CORPUS" -o "$WORK/t9.exe" --level 9 -q
  median "makensis, solid LZMA" "$WORK/nsis-lzma.exe" makensis -V1 "$WORK/nsis-lzma.nsi"
  median "makensis, zlib" "$WORK/nsis-zlib.exe" makensis -V1 "$WORK/nsis-zlib.nsi"
} > "$WORK/rows"

mkdir -p "$RESULTS"
{
  echo "# Building an installer"
  echo
  echo "Written by \`bench/build_time.sh\` on a $(nproc)-core $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'):"
  echo "the reference folder ($files files, $bytes bytes) made into a Windows installer, each command"
  echo "a whole process, median of $RUNS runs. tavopack writes the win32 installer without any"
  echo "compiler; makensis $(makensis -VERSION 2>/dev/null) is Debian's, with its x86 stub."
  echo
  echo "| command | seconds | installer bytes |"
  echo "|---|---:|---:|"
  awk -F'\t' '{printf "| %s | %s | %\047d |\n", $1, $2, $3}' "$WORK/rows"
} > "$RESULTS/build-time.md"
cat "$RESULTS/build-time.md"
