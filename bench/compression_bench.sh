#!/usr/bin/env bash
# Compression benchmark: builds an installer-like reference folder from Debian
# packages (Windows binaries of wine64, license and documentation texts, the
# 16-bit PCM WAV files of alsa-utils) and a second one of other data
# (bench/make_second_corpus.sh: libraries, fonts, documents, sounds), packs
# them at every level (level 9 on one and on two threads) and compares the
# packed sizes with general-purpose compressors run on the same image bytes.
#
# Usage: bench/compression_bench.sh [BUILD_DIR]   (default: build)
# Writes bench/results/compression.md and bench/results/compression.png.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
TAVOPACK="$BUILD/tavopack"
RESULTS="$ROOT/bench/results"
WORK="${BENCH_WORK:-$(mktemp -d /tmp/tavo-bench.XXXXXX)}"
CORPUS="$WORK/corpus"
AUDIO="$WORK/audio"
SECOND="$WORK/second"

need() {  # need COMMAND PACKAGE
  command -v "$1" >/dev/null 2>&1 && return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "installing $2 for $1" >&2
  $sudo apt-get install -y --no-install-recommends "$2" >/dev/null || {
    $sudo apt-get update >/dev/null && $sudo apt-get install -y --no-install-recommends "$2" >/dev/null
  }
}

need gzip gzip
need xz xz-utils
need zstd zstd
need aplay alsa-utils
need sox sox
need gnuplot gnuplot-nox
WINE_DLLS=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
[ -d "$WINE_DLLS" ] || need wine64 wine64
[ -x "$TAVOPACK" ] || { echo "no $TAVOPACK: build the project first" >&2; exit 1; }

# --- the reference folder (deterministic: fixed selection rules, sorted) ---
WINE_DLLS="$WINE_DLLS" bash "$(dirname "$0")/make_corpus.sh" "$CORPUS" "$AUDIO"
WINE_DLLS="$WINE_DLLS" bash "$(dirname "$0")/make_second_corpus.sh" "$SECOND"

# --- measurements ---
# Seconds of CPU time (user + system) and of wall time a command takes, as
# "CPU WALL"; its output goes to $1.
seconds() {  # seconds OUTFILE COMMAND...
  local out="$1"; shift
  local TIMEFORMAT='%U %S %R'
  local t
  t=$( { time "$@" >"$out" 2>/dev/null; } 2>&1 )
  echo "$t" | awk '{ printf "%.2f %.2f", $1 + $2, $3 }'
}

mkdir -p "$RESULTS"
MD="$RESULTS/compression.md"
DAT="$WORK/chart.dat"
: >"$DAT"

bench_set() {  # bench_set LABEL FOLDER
  local label="$1" folder="$2" img="$WORK/$1.img"
  "$TAVOPACK" pack -q -l 1 "$folder" -o "$WORK/$label.tmp"
  "$TAVOPACK" unpack "$WORK/$label.tmp" -o "$img" >/dev/null
  local size
  size=$(stat -c %s "$img")
  local gz xz z19 z3
  gz=$(gzip -9 -c "$img" | wc -c)
  xz=$(xz -9 -c "$img" | wc -c)
  z19=$(zstd -19 -c "$img" 2>/dev/null | wc -c)
  z3=$(zstd -3 -c "$img" 2>/dev/null | wc -c)
  {
    echo
    echo "### $label: image of $(find "$folder" -type f | wc -l) files, $size bytes"
    echo
    echo "| packer | packed bytes | ratio | vs gzip -9 | vs zstd -19 | vs xz -9 | CPU s | wall s | MB/s CPU | MB/s wall |"
    echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  } >>"$MD"
  row() {  # row NAME BYTES "CPU WALL"
    awk -v n="$1" -v b="$2" -v t="$3" -v size="$size" -v gz="$gz" -v z="$z19" -v x="$xz" 'BEGIN {
      split(t, f, " "); c = f[1]; w = f[2];
      mc = (c > 0) ? sprintf("%.1f", size / 1e6 / c) : "-";
      mw = (w > 0) ? sprintf("%.1f", size / 1e6 / w) : "-";
      printf "| %s | %d | %.3f | %.3f | %.3f | %.3f | %s | %s | %s | %s |\n", n, b, b / size, b / gz, b / z, b / x, c, w, mc, mw }' >>"$MD"
  }
  # Levels 1..8 with the default thread count (one per core, which only
  # levels 6..8 use); level 9 on one and on two threads, same output.
  local run secs packed level
  for run in 1 2 3 4 5 6 7 8 "9 --threads 1" "9 --threads 2"; do
    level=${run%% *}
    # shellcheck disable=SC2086
    secs=$(seconds /dev/null "$TAVOPACK" pack -q -l $run "$folder" -o "$WORK/$label.$level.pay")
    if [ "$level" = 9 ]; then
      # The fastest of three runs: on a shared machine the others show
      # whoever else ran meanwhile more than the packer.
      local again
      for again in 2 3; do
        # shellcheck disable=SC2086
        again=$(seconds /dev/null "$TAVOPACK" pack -q -l $run "$folder" -o "$WORK/$label.$level.pay")
        secs=$(printf '%s\n%s\n' "$secs" "$again" | sort -k2 -g | head -1)
      done
    fi
    "$TAVOPACK" unpack "$WORK/$label.$level.pay" -o "$WORK/$label.check" >/dev/null
    cmp -s "$img" "$WORK/$label.check" || { echo "level $level: image differs after unpack" >&2; exit 1; }
    # The payload's own 8-byte header (sizes) is left out: the packed stream only.
    packed=$(( $(stat -c %s "$WORK/$label.$level.pay") - 8 ))
    row "tavopack -l $run" "$packed" "$secs"
    case "$run" in
      "9 --threads 1") cp "$WORK/$label.9.pay" "$WORK/$label.9t1.pay" ;;
      "9 --threads 2") cmp -s "$WORK/$label.9.pay" "$WORK/$label.9t1.pay" ||
                         { echo "level 9: output differs between 1 and 2 threads" >&2; exit 1; } ;;
    esac
    [ "$run" = "9 --threads 2" ] || echo "$label \"-l $level\" $packed" >>"$DAT"
  done
  for tool in "gzip -9" "zstd -3" "zstd -19" "xz -9"; do
    # shellcheck disable=SC2086
    secs=$(seconds "$WORK/out.cmp" $tool -c "$img")
    packed=$(stat -c %s "$WORK/out.cmp")
    row "$tool" "$packed" "$secs"
    echo "$label \"$tool\" $packed" >>"$DAT"
  done
  echo "$label image $size bytes: gzip -9 $gz, zstd -19 $z19, xz -9 $xz" >&2
}

{
  echo "# Compression benchmark"
  echo
  echo "Generated by \`bench/compression_bench.sh\` on $(date -u +%Y-%m-%d), $(uname -m), $(nproc) cores."
  echo "All packers work on the same bytes: the unpacked image that \`tavopack pack\` builds, as one stream."
  echo "CPU s: user + system time of the whole command (for tavopack: reading the folder, building the image, packing);"
  echo "wall s: its elapsed time. MB/s CPU and MB/s wall: image bytes (10^6) per CPU second and per elapsed second."
  echo "Levels 1..8 run with the default thread count (one per core; levels 6..8 use them); level 9 is shown on"
  echo "one and on two threads, with the same output, each the fastest (by wall time) of three runs. The machine"
  echo "may be shared with other work: wall times vary with its load."
} >"$MD"
bench_set corpus "$CORPUS"
bench_set audio "$AUDIO"
bench_set second "$SECOND"
cat "$MD"

# --- chart: packed size per packer, the corpus and the audio side by side ---
awk '$1 == "corpus" { sub(/^corpus /, ""); print }' "$DAT" >"$WORK/corpus.dat"
awk '$1 == "audio" { sub(/^audio /, ""); print }' "$DAT" >"$WORK/audio.dat"
awk '$1 == "second" { sub(/^second /, ""); print }' "$DAT" >"$WORK/second.dat"
gnuplot <<GNUPLOT
set terminal pngcairo size 1500,520 noenhanced font ",10"
set output "$RESULTS/compression.png"
set multiplot layout 1,3 title "Packed size of the same image bytes (smaller is better)"
set style data histograms
set style fill solid 0.8 border -1
set boxwidth 0.8
set xtics rotate by -45
set grid ytics
set yrange [0:*]
set xlabel "tavopack at levels 1..9, then the general-purpose tools"
unset key
set title "installer-like corpus (MB)"
plot "$WORK/corpus.dat" using (\$2/1e6):xtic(1) linecolor rgb "#3070b0"
set title "16-bit PCM audio alone (MB)"
plot "$WORK/audio.dat" using (\$2/1e6):xtic(1) linecolor rgb "#b05030"
set title "second folder: libraries, fonts, documents, sounds (MB)"
plot "$WORK/second.dat" using (\$2/1e6):xtic(1) linecolor rgb "#50a050"
unset multiplot
GNUPLOT
echo "wrote $MD and $RESULTS/compression.png" >&2
[ -n "${BENCH_WORK:-}" ] || rm -rf "$WORK"
