#!/bin/bash
# A second installer-like folder for the benchmarks, other data than
# make_corpus.sh's and the same on every machine with the same Debian
# packages (about 13.4 MiB):
#   lib/linux   shared libraries of libstdc++6 and libsqlite3-0 (x86-64 ELF)
#   lib/win32   the 32-bit MinGW-w64 runtime DLLs of
#               gcc-mingw-w64-i686-win32-runtime (with their debug sections)
#   fonts       the TrueType fonts of fonts-dejavu-core, then fonts-liberation
#   doc         HTML, PDF and style/image files of libtasn1-doc, nettle-dev and
#               libxslt1-dev (gzipped ones unpacked)
#   sounds      PCM WAV made with sox, without dither: alsa-utils' mono
#               voices paired into 16-bit 44.1 kHz stereo files, all its WAV
#               files as 8-bit mono at 22.05 kHz, and the event sounds of
#               sound-theme-freedesktop decoded to 16 bits at their own rates
#   Setup.exe   the smallest Windows program of Debian's wine64
# Each group takes its candidates in name order and skips those that no
# longer fit its budget. Installs the Debian packages it reads.
# Usage: make_second_corpus.sh OUT_DIR (made anew).
set -euo pipefail
OUT=${1:?usage: make_second_corpus.sh OUT_DIR}
WINE_DLLS=${WINE_DLLS:-/usr/lib/x86_64-linux-gnu/wine/x86_64-windows}
MINGW_DLLS=/usr/lib/gcc/i686-w64-mingw32/12-win32

. "$(dirname "$0")/install_packages.sh"
install_packages libstdc++6 libsqlite3-0 gcc-mingw-w64-i686-win32-runtime fonts-dejavu-core \
  fonts-liberation libtasn1-doc nettle-dev libxslt1-dev alsa-utils sound-theme-freedesktop \
  sox libsox-fmt-base wine64

# The files of a package (its amd64 instance when there are several).
package_files() {
  { dpkg -L "$1:amd64" 2>/dev/null || dpkg -L "$1"; } | LC_ALL=C sort
}

# take DEST BUDGET [BASE]: copies the regular files named on standard input,
# in that order, into DEST while they fit in BUDGET bytes: below DEST by
# their path below the folder BASE, or flat without BASE (a name already
# taken is skipped). A .gz file is stored unpacked, under its name without
# .gz, and counts at that size.
take() {
  local dest=$1 budget=$2 base=${3:-} total=0 f name size
  mkdir -p "$dest"
  while read -r f; do
    [ -f "$f" ] && [ ! -L "$f" ] || continue
    if [ -n "$base" ]; then name=${f#"$base"/}; else name=$(basename "$f"); fi
    [ ! -e "$dest/${name%.gz}" ] || continue
    if [ "${f%.gz}" != "$f" ]; then
      size=$(gzip -dc "$f" | wc -c)
    else
      size=$(stat -c %s "$f")
    fi
    [ $((total + size)) -le "$budget" ] || continue
    mkdir -p "$(dirname "$dest/$name")"
    if [ "${f%.gz}" != "$f" ]; then gzip -dc "$f" > "$dest/${name%.gz}"; else cp "$f" "$dest/$name"; fi
    total=$((total + size))
  done
}

KiB=1024
MiB=$((1024 * KiB))
rm -rf "$OUT"
mkdir -p "$OUT"

# --- libraries: 5.25 MiB ---
for p in libstdc++6 libsqlite3-0; do
  package_files "$p" | grep -E '^/usr/lib/x86_64-linux-gnu/lib[^/]*\.so\.[0-9.]+$'
done | take "$OUT/lib/linux" $((4 * MiB))
find "$MINGW_DLLS" -maxdepth 1 -name '*.dll' -size -1000k | LC_ALL=C sort |
  take "$OUT/lib/win32" $((5 * MiB / 4))

# --- fonts: 3.5 MiB ---
for p in fonts-dejavu-core fonts-liberation; do
  package_files "$p" | grep -E '\.ttf$'
done | take "$OUT/fonts" $((7 * MiB / 2))

# --- documents: 2.5 MiB, each package in a folder of its own ---
doc_total=0
for p in libtasn1-doc nettle-dev libxslt1-dev; do
  budget=$((5 * MiB / 2 - doc_total))
  package_files "$p" | grep -E '^/usr/share/doc/.*\.(html|pdf|css|png)(\.gz)?$' |
    take "$OUT/doc/$p" "$budget" "/usr/share/doc/$p"
  doc_total=$((doc_total + $(find "$OUT/doc/$p" -type f -printf '%s\n' | awk '{n += $1} END {print n + 0}')))
done

# --- sounds: 16-bit and 8-bit PCM WAV, no dither (-D), repeatable (-R) ---
ALSA=/usr/share/sounds/alsa
mkdir -p "$OUT/sounds/stereo" "$OUT/sounds/mono8" "$OUT/sounds/events"
for pair in Front_Left:Front_Right Rear_Left:Rear_Right Side_Left:Side_Right \
            Front_Center:Rear_Center; do
  left=${pair%:*} right=${pair#*:}
  sox -D -R -M "$ALSA/$left.wav" "$ALSA/$right.wav" -b 16 -e signed-integer \
    "$OUT/sounds/stereo/${left}+${right}.wav" rate -h 44100
done
for f in "$ALSA"/*.wav; do
  sox -D -R "$f" -b 8 -e unsigned-integer -c 1 "$OUT/sounds/mono8/$(basename "$f")" rate -h 22050
done
events=0
while read -r f; do
  [ -f "$f" ] && [ ! -L "$f" ] || continue
  name=$(basename "$f" .oga)
  case $name in audio-channel-*) continue ;; esac   # the alsa-utils voices again
  wav="$OUT/sounds/events/$name.wav"
  sox -D -R "$f" -b 16 -e signed-integer "$wav"
  size=$(stat -c %s "$wav")
  if [ $((events + size)) -gt $((3 * MiB / 2)) ]; then rm -f "$wav"; continue; fi
  events=$((events + size))
done < <(package_files sound-theme-freedesktop | grep -E '\.oga$')

# --- the setup program: the smallest .exe, by size then name ---
setup=$(find "$WINE_DLLS" -maxdepth 1 -type f -name '*.exe' -printf '%s %p\n' |
  LC_ALL=C sort -k1,1n -k2 | sed -n 1p | cut -d' ' -f2-)
[ -n "$setup" ] || { echo "no .exe in $WINE_DLLS" >&2; exit 1; }
cp "$setup" "$OUT/Setup.exe"

echo "second corpus: $(du -sb "$OUT" | cut -f1) bytes in $(find "$OUT" -type f | wc -l) files" >&2
