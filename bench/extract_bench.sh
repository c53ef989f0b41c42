#!/usr/bin/env bash
# Speed benchmark: decoding, checksum, whole extraction and whole unpacking
# against the usual decompressors, on the installer-like reference folder
# (the selection rules of bench/compression_bench.sh: wine64's Windows
# binaries, license and copyright texts, alsa-utils' WAV files) and on the
# audio files alone, and on each form of audio file (8-bit mono, 16-bit mono,
# 16-bit stereo) by itself.
#
# Usage: bench/extract_bench.sh [BUILD_DIR]   (default: build)
# Needs the build's tavopack, tavo_speed and host stub kit. Installs the
# Debian packages it uses. Writes bench/results/speed.md and speed.png.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$(cd "${1:-$ROOT/build}" && pwd)"
TAVOPACK="$BUILD/tavopack"
SPEED="$BUILD/bench/tavo_speed"
RESULTS="$ROOT/bench/results"
RUNS="${BENCH_RUNS:-15}"
WORK="${BENCH_WORK:-$(mktemp -d /tmp/tavo-speed.XXXXXX)}"
CORPUS="$WORK/corpus"
AUDIO="$WORK/audio"

. "$(dirname "$0")/install_packages.sh"
# wine64 brings the Windows programs and libraries of the reference folder.
install_packages zlib1g-dev libdeflate-dev libzstd-dev zstd time gnuplot-nox alsa-utils sox wine64
WINE_DLLS=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
for f in "$TAVOPACK" "$SPEED"; do
  [ -x "$f" ] || { echo "no $f: configure and build $BUILD first (with the packages above)" >&2; exit 1; }
done

# --- the reference folder ---
WINE_DLLS="$WINE_DLLS" bash "$(dirname "$0")/make_corpus.sh" "$CORPUS" "$AUDIO"
# The host installer starts Setup.exe when its files are out; a no-op one.
printf '#!/bin/sh\nexit 0\n' > "$CORPUS/Setup.exe"
chmod +x "$CORPUS/Setup.exe"

corpus_bytes=$(du -sb "$CORPUS" | cut -f1)
echo "corpus: $corpus_bytes bytes in $(find "$CORPUS" -type f | wc -l) files" >&2

# --- decoding and checksum, in memory ---
"$TAVOPACK" pack "$CORPUS" -o "$WORK/corpus.payload" -q
"$TAVOPACK" pack "$AUDIO" -o "$WORK/audio.payload" -q
"$SPEED" "$WORK/corpus.payload" "$RUNS" > "$WORK/corpus.tsv"
"$SPEED" "$WORK/audio.payload" "$RUNS" > "$WORK/audio.tsv"
# The audio again, one folder for each form (sample size and channel count,
# from each file's format chunk), since the decoder has a path for each.
# Made afresh: a work folder kept from an earlier run holds its results.
rm -rf "$WORK/forms"
python3 - "$AUDIO" "$WORK/forms" <<'PY'
import os, shutil, struct, sys
audio, forms = sys.argv[1:]
for name in sorted(os.listdir(audio)):
    data = open(os.path.join(audio, name), "rb").read()
    at = 12
    while at + 8 <= len(data) and data[at:at + 4] != b"fmt ":
        at += 8 + struct.unpack_from("<I", data, at + 4)[0]
    if at + 24 > len(data):
        sys.exit(f"{name}: no format chunk")
    channels, bits = struct.unpack_from("<H", data, at + 10)[0], struct.unpack_from("<H", data, at + 22)[0]
    form = f"{bits}-bit {'mono' if channels == 1 else 'stereo' if channels == 2 else f'{channels} channels'}"
    os.makedirs(os.path.join(forms, form), exist_ok=True)
    shutil.copy(os.path.join(audio, name), os.path.join(forms, form, name))
PY
for form in "$WORK/forms"/*/; do
  form=${form%/}
  "$TAVOPACK" pack "$form" -o "$form.payload" -q
  "$SPEED" "$form.payload" "$RUNS" > "$form.tsv"
done

# --- whole extraction: wall time (median) and peak memory ---
"$TAVOPACK" installer "$CORPUS" -o "$WORK/installer" --target host \
  --stub-dir "$BUILD/stubs/host" -q
tar -C "$CORPUS" -czf "$WORK/corpus.tar.gz" .
tar -C "$CORPUS" -cf - . | zstd -19 -q -f -o "$WORK/corpus.tar.zst"

OUT="$WORK/out"
# median_run NAME COMMAND...: runs the command RUNS times in a fresh empty
# $OUT (and $OUT/tmp as TMPDIR); prints "NAME<TAB>median seconds<TAB>peak KiB".
median_run() {
  local name=$1; shift
  local times=() peak=0 start end kib
  for _ in $(seq "$RUNS"); do
    rm -rf "$OUT"; mkdir -p "$OUT/tmp"
    sync
    start=$(date +%s%N)
    /usr/bin/time -f %M -o "$WORK/mem" "$@" > /dev/null
    end=$(date +%s%N)
    times+=($((end - start)))
    kib=$(tail -1 "$WORK/mem")
    [ "$kib" -gt "$peak" ] && peak=$kib
  done
  local median
  median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (RUNS + 1) / 2 ))p")
  printf '%s\t%s\t%s\n' "$name" "$(awk -v n="$median" 'BEGIN{printf "%.4f", n/1e9}')" "$peak"
}
{
  median_run "tavopack extract" "$TAVOPACK" extract "$WORK/corpus.payload" -C "$OUT/x" -q
  median_run "host installer" env TMPDIR="$OUT/tmp" "$WORK/installer"
  median_run "tar -xzf" tar -C "$OUT" -xzf "$WORK/corpus.tar.gz"
  median_run "zstd -d | tar -x" sh -c "zstd -dc -q '$WORK/corpus.tar.zst' | tar -C '$OUT' -xf -"
} > "$WORK/extract.tsv"
image_bytes=$(awk -F'\t' '$1=="decode" && $2=="tavo" {print $5}' "$WORK/corpus.tsv")

# --- whole unpacking: each command writes its whole output to one new file
# in $OUT, on the disk the extractions write to; every one goes through sh,
# which the redirections of the decompressors need ---
{
  median_run "tavopack unpack" sh -c 'exec "$1" unpack "$2" -o "$3"' _ \
    "$TAVOPACK" "$WORK/corpus.payload" "$OUT/corpus.image"
  median_run "gzip -dc" sh -c 'exec gzip -dc "$1" > "$2"' _ "$WORK/corpus.tar.gz" "$OUT/corpus.tar"
  median_run "zstd -dc" sh -c 'exec zstd -dc -q "$1" > "$2"' _ "$WORK/corpus.tar.zst" "$OUT/corpus.tar"
} > "$WORK/unpack.tsv"
tar_bytes=$(gzip -dc "$WORK/corpus.tar.gz" | wc -c)

# --- the report ---
mkdir -p "$RESULTS"
python3 - "$WORK" "$RESULTS" "$image_bytes" "$tar_bytes" "$RUNS" "$(nproc)" \
  "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')" <<'PY'
import os, sys
work, results, image_bytes, tar_bytes, runs, cores, cpu = sys.argv[1:]
image_bytes, tar_bytes = int(image_bytes), int(tar_bytes)

def rows(name):
    return [l.rstrip("\n").split("\t") for l in open(f"{work}/{name}")]

md = ["# Speed benchmark", "",
      f"Medians on a {cores}-core {cpu}, written by `bench/extract_bench.sh`: in memory, {runs} rounds",
      "that run every decoder once in turn (checksums: three times as many); whole processes (extraction,",
      "unpacking), {runs} runs of each command, as a user runs it.".replace("{runs}", runs),
      "Decoding is into memory (`UnpackPayload` and each library's one-shot call), MB/s of output;",
      "`tavo-plain` is the straightforward step-by-step decoder kept for the tests.", ""]
chart = []
for label, name in (("installer-like corpus", "corpus.tsv"), ("audio files alone", "audio.tsv")):
    r = rows(name)
    dec = {x[1]: x for x in r if x[0] == "decode"}
    crc = {x[1]: x for x in r if x[0] == "crc"}
    ours = float(dec["tavo"][2])
    md += [f"## Decoding, {label} ({int(dec['tavo'][4]):,} bytes)", "",
           "| decoder | MB/s | ours / theirs | packed bytes | ratio |", "|---|---:|---:|---:|---:|"]
    for k, x in dec.items():
        v = float(x[2])
        md.append(f"| {k} | {v:.0f} | {ours / v:.2f} | {int(x[3]):,} | {int(x[4]) / int(x[3]):.2f} |")
        chart.append((f"{k} ({label.split()[0]})", v, "decode"))
    oc = float(crc["tavo"][2])
    md += ["", f"## Checksum, {label}", "", "| CRC-32 | GB/s | ours / theirs |", "|---|---:|---:|"]
    for k, x in crc.items():
        md.append(f"| {k} | {float(x[2]):.2f} | {oc / float(x[2]):.2f} |")
    md.append("")
forms = sorted((f[:-4] for f in os.listdir(f"{work}/forms") if f.endswith(".tsv")),
               key=lambda f: (int(f.split("-")[0]), f))
md += ["## Decoding, audio by form", "",
       "The audio files again, packed and decoded one form at a time (MB/s of output).", "",
       "| form | files | bytes | tavo | tavo-stub | libdeflate-12 | ours / libdeflate |",
       "|---|---:|---:|---:|---:|---:|---:|"]
for form in forms:
    dec = {x[1]: x for x in rows(f"forms/{form}.tsv") if x[0] == "decode"}
    ours, stub, lib = (float(dec[k][2]) for k in ("tavo", "tavo-stub", "libdeflate-12"))
    files = len(os.listdir(f"{work}/forms/{form}"))
    md.append(f"| {form} | {files} | {int(dec['tavo'][4]):,} | {ours:.0f} | {stub:.0f} | {lib:.0f} | {ours / lib:.2f} |")
md.append("")
ext = rows("extract.tsv")
base = {x[0]: float(x[1]) for x in ext}
md += ["## Whole extraction, installer-like corpus", "",
       f"Image {image_bytes:,} bytes; peak memory is the maximum resident size (`/usr/bin/time -f %M`).", "",
       "| command | wall s | / tar -xzf | peak MiB | peak − image (MiB) |", "|---|---:|---:|---:|---:|"]
for name, secs, kib in ext:
    s = float(secs); m = int(kib) / 1024
    label = name.replace("|", "\\|")
    md.append(f"| {label} | {s:.3f} | {s / base['tar -xzf']:.2f} | {m:.1f} | {m - image_bytes / 2**20:.1f} |")
unp = rows("unpack.tsv")
gz = {x[0]: float(x[1]) for x in unp}["gzip -dc"]
md += ["", "## Whole unpacking, installer-like corpus", "",
       "One output file written anew in each run: the image (`tavopack unpack`), the tar archive (the others).",
       "MB/s of output; the ratio is gzip -dc's wall time over the command's (above 1: faster).", "",
       "| command | output bytes | wall s | MB/s | gzip -dc / this | peak MiB |", "|---|---:|---:|---:|---:|---:|"]
for name, secs, kib in unp:
    s = float(secs); out = image_bytes if name.startswith("tavopack") else tar_bytes
    md.append(f"| {name} | {out:,} | {s:.3f} | {out / s / 1e6:.0f} | {gz / s:.2f} | {int(kib) / 1024:.1f} |")
open(f"{results}/speed.md", "w").write("\n".join(md) + "\n")
with open(f"{work}/chart.dat", "w") as f:
    for name, v, _ in chart:
        f.write(f"\"{name}\" {v}\n")
PY
gnuplot <<GP
set terminal pngcairo size 900,480 noenhanced font ",10"
set output "$RESULTS/speed.png"
set title "Decoding speed, MB/s of output (higher is better)"
set style fill solid 0.8 border -1
set boxwidth 0.7
set yrange [0:*]
set xtics rotate by -30
set grid ytics
unset key
plot "$WORK/chart.dat" using 0:2:xtic(1) with boxes lc rgb "#3a6ea5", \
     "" using 0:2:(sprintf("%.0f", \$2)) with labels offset 0,0.7
GP
cat "$RESULTS/speed.md"
[ -n "${BENCH_WORK:-}" ] || rm -rf "$WORK"
