#!/bin/bash
# The benchmarks' reference folder, the same on every machine with the same
# Debian packages: Windows programs and libraries of Debian's wine64 (64 KiB
# to 1 MiB each, by name, up to 9 MiB), licence texts and package copyright
# texts (under 64 KiB, by package name, up to 2 MiB), and the 16-bit mono PCM
# WAV files of alsa-utils with sounds made from them in the other common
# shapes (16-bit stereo from the left/right pairs, 8-bit mono from the centre
# ones), which also go alone into the audio folder. The derived sounds need
# sox; they are made without dither, so they are the same on every run.
# Usage: make_corpus.sh CORPUS_DIR AUDIO_DIR (both are made anew).
set -euo pipefail
CORPUS=${1:?usage: make_corpus.sh CORPUS_DIR AUDIO_DIR}
AUDIO=${2:?usage: make_corpus.sh CORPUS_DIR AUDIO_DIR}
WINE_DLLS=${WINE_DLLS:-/usr/lib/x86_64-linux-gnu/wine/x86_64-windows}

rm -rf "$CORPUS" "$AUDIO"
mkdir -p "$CORPUS/bin" "$CORPUS/doc" "$CORPUS/sounds" "$AUDIO"
budget=$((9 * 1024 * 1024))
total=0
while read -r f; do
  size=$(stat -c %s "$f")
  [ $((total + size)) -le "$budget" ] || continue
  cp "$f" "$CORPUS/bin/"
  total=$((total + size))
done < <(find "$WINE_DLLS" -maxdepth 1 -type f \( -name '*.dll' -o -name '*.exe' \) \
           -size +64k -size -1024k | LC_ALL=C sort)
cp /usr/share/common-licenses/* "$CORPUS/doc/" 2>/dev/null || true
docs=0
while read -r f; do
  size=$(stat -c %s "$f")
  [ $((docs + size)) -le $((2 * 1024 * 1024)) ] || break
  cp "$f" "$CORPUS/doc/$(basename "$(dirname "$f")").txt"
  docs=$((docs + size))
done < <(find /usr/share/doc -maxdepth 2 -name copyright -size -64k | LC_ALL=C sort)
SOUNDS=/usr/share/sounds/alsa
cp "$SOUNDS"/*.wav "$CORPUS/sounds/"
for side in Front Rear; do
  sox -D -M "$SOUNDS/${side}_Left.wav" "$SOUNDS/${side}_Right.wav" -b 16 \
    "$CORPUS/sounds/${side}_Stereo.wav"
  sox -D "$SOUNDS/${side}_Center.wav" -b 8 "$CORPUS/sounds/${side}_Center_8bit.wav"
done
cp "$CORPUS/sounds"/*.wav "$AUDIO/"
