#!/usr/bin/env bash
# Peer benchmark: our Windows installers against NSIS installers of the same
# folders, on the reference folder (bench/make_corpus.sh) and the second one
# (bench/make_second_corpus.sh).
#
# Each NSIS installer does what ours does: a progress window (the default
# instfiles page, closed when done), every file of the folder unpacked into
# a fresh folder below $TEMP, then that folder's Setup.exe started without
# waiting for it. NSIS 64-bit stub (amd64-unicode), `SetCompressor /SOLID
# lzma` and `SetCompressor zlib`; ours `tavopack installer --target win64`
# at the default level and at -l 9. The win32 installers (NSIS x86-unicode,
# ours --target win32) are built for their sizes only.
#
# Measured: installer sizes; build times (wall and CPU of the whole makensis
# or tavopack process, median of BENCH_BUILD_RUNS, default 3); and the whole
# run of each win64 installer under Wine: wall time of the installer process
# from start to exit, median of BENCH_RUNS (default 5) runs that take turns,
# after one warm-up run of each, in one Wine prefix kept warm by a waiting
# program, on a virtual display. Setup.exe is a stand-in that exits at once
# (both folders get it, so the sizes are of the installers that were run);
# the unpack folder is removed before every run and checked after the
# warm-up run. For scale, the stand-in is also timed started alone, and the
# two installers of a folder holding only Setup.exe.
#
# Usage: bench/peer_bench.sh [BUILD_DIR]   (default: build)
# Needs the build's tavopack with its win32 and win64 stubs. Installs the
# Debian packages it uses. Writes bench/results/peer.md.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$(cd "${1:-$ROOT/build}" && pwd)"
TAVOPACK="$BUILD/tavopack"
RESULTS="$ROOT/bench/results"
RUNS="${BENCH_RUNS:-5}"
BUILD_RUNS="${BENCH_BUILD_RUNS:-3}"
WORK="${BENCH_WORK:-$(mktemp -d /tmp/tavo-peer.XXXXXX)}"
WORK="$(mkdir -p "$WORK" && cd "$WORK" && pwd)"

. "$(dirname "$0")/install_packages.sh"
install_packages nsis wine64 xvfb gcc-mingw-w64-x86-64 time alsa-utils
for t in win32 win64; do
  [ -f "$BUILD/stubs/$t/stub.exe" ] || { echo "no $BUILD/stubs/$t/stub.exe: build $BUILD first" >&2; exit 1; }
done
[ -x "$TAVOPACK" ] || { echo "no $TAVOPACK: build $BUILD first" >&2; exit 1; }
# A copy of the packer and its stubs, so that a rebuild meanwhile changes nothing.
mkdir -p "$WORK/tools/stubs"
cp "$TAVOPACK" "$WORK/tools/tavopack"
cp -r "$BUILD/stubs/win32" "$BUILD/stubs/win64" "$WORK/tools/stubs/"
TAVOPACK="$WORK/tools/tavopack"

HERE="$ROOT/tests/e2e"
# shellcheck source=../tests/e2e/wine_session.sh
. "$HERE/wine_session.sh"
session_fail() { printf 'peer_bench: %s\n' "$*" >&2; exit 1; }
cleanup() {
  end_session
  if [ -z "${BENCH_WORK:-}" ]; then rm -rf "$WORK"; fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# --- the folders, each with the stand-in Setup.exe ---
cat > "$WORK/exit_at_once.c" <<'C'
#include <windows.h>
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command, int show) {
  (void)instance; (void)previous; (void)command; (void)show;
  return 0;
}
C
x86_64-w64-mingw32-gcc -O2 -mwindows -s -Wl,--no-insert-timestamp \
  "$WORK/exit_at_once.c" -o "$WORK/exit_at_once.exe"
bash "$ROOT/bench/make_corpus.sh" "$WORK/folders/reference" "$WORK/audio" >/dev/null
bash "$ROOT/bench/make_second_corpus.sh" "$WORK/folders/second" >/dev/null
rm -rf "$WORK/audio"
FOLDERS=(reference second)
for f in "${FOLDERS[@]}"; do cp "$WORK/exit_at_once.exe" "$WORK/folders/$f/Setup.exe"; done

# --- building the installers ---
# nsis_script FOLDER TARGET COMPRESSOR OUT: the NSIS script of the installer.
nsis_script() {
  cat <<NSI
Unicode true
Target $2
SetCompressor $3
Name "Peer Bench"
OutFile "$4"
RequestExecutionLevel user
AutoCloseWindow true
Page instfiles
Section
  RMDir /r "\$TEMP\\PeerBench"
  SetOutPath "\$TEMP\\PeerBench"
  File /r "$1/*"
  Exec '"\$TEMP\\PeerBench\\Setup.exe"'
SectionEnd
NSI
}
# timed NAME COMMAND...: runs the command BUILD_RUNS times; appends
# "NAME<TAB>median wall s<TAB>median CPU s" to builds.tsv.
timed() {
  local name=$1; shift
  local walls=() cpus=() start end
  for _ in $(seq "$BUILD_RUNS"); do
    start=$(date +%s%N)
    /usr/bin/time -f '%U %S' -o "$WORK/cpu" "$@" >/dev/null 2>"$WORK/build-err" ||
      { cat "$WORK/build-err" >&2; session_fail "$name failed"; }
    end=$(date +%s%N)
    walls+=("$(awk -v n=$((end - start)) 'BEGIN{printf "%.3f", n/1e9}')")
    cpus+=("$(tail -n 1 "$WORK/cpu" | awk '{printf "%.3f", $1 + $2}')")
  done
  local mid=$(( (BUILD_RUNS + 1) / 2 ))
  printf '%s\t%s\t%s\n' "$name" "$(printf '%s\n' "${walls[@]}" | sort -n | sed -n "${mid}p")" \
    "$(printf '%s\n' "${cpus[@]}" | sort -n | sed -n "${mid}p")" >> "$WORK/builds.tsv"
}
OUT="$WORK/installers"
mkdir -p "$OUT"
: > "$WORK/builds.tsv"
for f in "${FOLDERS[@]}"; do
  src="$WORK/folders/$f"
  for comp in lzma zlib; do
    case $comp in lzma) setting="/SOLID lzma" ;; zlib) setting="zlib" ;; esac
    nsis_script "$src" amd64-unicode "$setting" "$OUT/$f-nsis-$comp-win64.exe" > "$WORK/$f-$comp-win64.nsi"
    timed "$f nsis-$comp" makensis -V2 "$WORK/$f-$comp-win64.nsi"
    nsis_script "$src" x86-unicode "$setting" "$OUT/$f-nsis-$comp-win32.exe" > "$WORK/$f-$comp-win32.nsi"
    makensis -V2 "$WORK/$f-$comp-win32.nsi" >/dev/null
  done
  timed "$f ours" "$TAVOPACK" installer "$src" -o "$OUT/$f-ours-win64.exe" --target win64 -q
  timed "$f ours-l9" "$TAVOPACK" installer "$src" -o "$OUT/$f-ours-l9-win64.exe" --target win64 -l 9 -q
  "$TAVOPACK" installer "$src" -o "$OUT/$f-ours-win32.exe" --target win32 -q
  "$TAVOPACK" installer "$src" -o "$OUT/$f-ours-l9-win32.exe" --target win32 -l 9 -q
done
# For scale: installers of a folder holding only Setup.exe.
mkdir -p "$WORK/folders/only-setup"
cp "$WORK/exit_at_once.exe" "$WORK/folders/only-setup/Setup.exe"
nsis_script "$WORK/folders/only-setup" amd64-unicode "/SOLID lzma" \
  "$OUT/only-setup-nsis-lzma-win64.exe" > "$WORK/only-setup.nsi"
makensis -V2 "$WORK/only-setup.nsi" >/dev/null
"$TAVOPACK" installer "$WORK/folders/only-setup" -o "$OUT/only-setup-ours-win64.exe" --target win64 -q
: > "$WORK/sizes.tsv"
for f in "${FOLDERS[@]}"; do
  printf '%s\tfolder\t%s\t%s\n' "$f" "$(find "$WORK/folders/$f" -type f -printf '%s\n' |
    awk '{n += $1} END {print n}')" "$(find "$WORK/folders/$f" -type f | wc -l)" >> "$WORK/sizes.tsv"
  for v in nsis-lzma nsis-zlib ours ours-l9; do
    for t in win64 win32; do
      printf '%s\t%s-%s\t%s\n' "$f" "$v" "$t" "$(stat -c %s "$OUT/$f-$v-$t.exe")" >> "$WORK/sizes.tsv"
    done
  done
done

# --- running them under Wine ---
start_display
new_wine_prefix "$WORK/prefix"
export LC_ALL=C.UTF-8
cat > "$WORK/keep_warm.c" <<'C'
#include <windows.h>
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command, int show) {
  (void)instance; (void)previous; (void)command; (void)show;
  Sleep(4 * 60 * 60 * 1000);
  return 0;
}
C
x86_64-w64-mingw32-gcc -O2 -mwindows -s "$WORK/keep_warm.c" -o "$WORK/keep_warm.exe"
"$WINE" "$WORK/keep_warm.exe" </dev/null >/dev/null 2>&1 &
sleep 2

# unpack_folder VARIANT: where the installer puts the files (a host path).
unpack_folder() {
  case $1 in nsis-*) echo "$WINE_TEMP/PeerBench" ;; *) echo "$WINE_TEMP/Tavo.50" ;; esac
}
# run_once FOLDER VARIANT: one run in a clean state; prints the wall time in
# ns. The variant "alone" is the stand-in Setup.exe by itself: what starting
# any program costs here.
run_once() {
  local exe="$OUT/$1-$2-win64.exe" start end
  [ "$2" != alone ] || exe="$WORK/exit_at_once.exe"
  rm -rf "$WINE_TEMP/PeerBench" "$WINE_TEMP/Tavo.50"
  sync
  sleep 1   # the previous run's Setup.exe is gone by now
  start=$(date +%s%N)
  (cd "$WORK" && timeout 300 "$WINE" "$exe") </dev/null >"$WORK/wine-output.txt" 2>&1 ||
    session_fail "$(basename "$exe") ended with $?: $(tail -n 5 "$WORK/wine-output.txt")"
  end=$(date +%s%N)
  echo $((end - start))
}
VARIANTS=(nsis-lzma nsis-zlib ours ours-l9)
: > "$WORK/runs.tsv"
for f in "${FOLDERS[@]}"; do
  for v in "${VARIANTS[@]}"; do
    run_once "$f" "$v" >/dev/null
    sleep 1
    diff -r "$WORK/folders/$f" "$(unpack_folder "$v")" >/dev/null ||
      session_fail "$f $v: the unpacked files differ from the folder"
  done
  for _ in $(seq "$RUNS"); do
    for v in "${VARIANTS[@]}"; do
      ns=$(run_once "$f" "$v")
      printf '%s\t%s\t%s\n' "$f" "$v" "$ns" >> "$WORK/runs.tsv"
    done
  done
done
run_once only-setup ours >/dev/null
run_once only-setup nsis-lzma >/dev/null
for _ in $(seq "$RUNS"); do
  for v in alone ours nsis-lzma; do
    ns=$(run_once only-setup "$v")
    printf '%s\t%s\t%s\n' only-setup "$v" "$ns" >> "$WORK/runs.tsv"
  done
done
end_session

# --- the report ---
mkdir -p "$RESULTS"
commit=$(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown)
changed=$(git -C "$ROOT" status --porcelain --untracked-files=no 2>/dev/null | wc -l)
python3 - "$WORK" "$RESULTS/peer.md" "$RUNS" "$BUILD_RUNS" "$(nproc)" \
  "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')" \
  "$(date -u '+%Y-%m-%d %H:%M UTC')" "$commit" "$changed" \
  "$(dpkg-query -W -f='${Version}' nsis)" "$("$WINE" --version 2>/dev/null || echo unknown)" <<'PY'
import statistics, sys
work, out, runs, build_runs, cores, cpu, when, commit, changed, nsis, wine = sys.argv[1:]

def rows(name):
    return [l.rstrip("\n").split("\t") for l in open(f"{work}/{name}") if l.strip()]

folders = ["reference", "second"]
sizes = {(r[0], r[1]): int(r[2]) for r in rows("sizes.tsv")}
files = {r[0]: int(r[3]) for r in rows("sizes.tsv") if r[1] == "folder"}
builds = {r[0]: (float(r[1]), float(r[2])) for r in rows("builds.tsv")}
times = {}
for f, v, ns in rows("runs.tsv"):
    times.setdefault((f, v), []).append(int(ns) / 1e9)
names = {"nsis-lzma": "NSIS `/SOLID lzma`", "nsis-zlib": "NSIS `zlib`",
         "ours": "ours, default level", "ours-l9": "ours, `-l 9`"}
state = f"`{commit}`" + (f" with {changed} changed tracked files" if changed != "0" else "")
md = ["# Peer benchmark: our installers and NSIS installers", "",
      f"Written by `bench/peer_bench.sh` on {when}, tree {state}; a {cores}-core {cpu}",
      f"shared with other work, so times vary from run to run (see min and max). NSIS {nsis} (makensis, default",
      f"settings besides the compressor), {wine}. Folders: `reference` from",
      "`bench/make_corpus.sh`, `second` from `bench/make_second_corpus.sh`; both with a",
      "stand-in Setup.exe (a windowless 64-bit program that exits at once).", "",
      "## Installer sizes (bytes)", "",
      "| folder | files, bytes | NSIS zlib | NSIS /SOLID lzma | ours default | ours -l 9 | default / lzma | -l 9 / lzma |",
      "|---|---:|---:|---:|---:|---:|---:|---:|"]
for t in ("win64", "win32"):
    for f in folders:
        s = lambda v: sizes[(f, f"{v}-{t}")]
        md.append(f"| {f} ({t}) | {files[f]} files, {sizes[(f, 'folder')]:,} | {s('nsis-zlib'):,} | "
                  f"{s('nsis-lzma'):,} | {s('ours'):,} | {s('ours-l9'):,} | "
                  f"{s('ours') / s('nsis-lzma'):.3f} | {s('ours-l9') / s('nsis-lzma'):.3f} |")
md += ["", f"## Build time (whole process, win64, median of {build_runs})", "",
       "| folder | builder | wall s | CPU s |", "|---|---|---:|---:|"]
for f in folders:
    for v, label in (("nsis-zlib", "makensis, zlib"), ("nsis-lzma", "makensis, /SOLID lzma"),
                     ("ours", "tavopack installer"), ("ours-l9", "tavopack installer -l 9")):
        w, c = builds[f"{f} {v}"]
        md.append(f"| {f} | {label} | {w:.2f} | {c:.2f} |")
md += ["", f"## Whole run under Wine (win64, wall s of the installer process, median of {runs})", "",
       "Start to exit: Wine starting the program, the progress window, unpacking every file into",
       "an empty folder below %TEMP%, starting Setup.exe. One warm prefix, on Xvfb.", "",
       "| folder | installer | median s | min s | max s | / NSIS lzma |", "|---|---|---:|---:|---:|---:|"]
for f in folders:
    base = statistics.median(times[(f, "nsis-lzma")])
    for v in ("nsis-zlib", "nsis-lzma", "ours", "ours-l9"):
        t = times[(f, v)]
        m = statistics.median(t)
        md.append(f"| {f} | {names[v]} | {m:.3f} | {min(t):.3f} | {max(t):.3f} | {m / base:.2f} |")
md += ["", "For scale, the same way (the first is no installer: the stand-in started by itself):", "",
       "| what | median s | min s | max s |", "|---|---:|---:|---:|"]
for v, label in (("alone", "Setup.exe stand-in alone"),
                 ("ours", "ours, folder holding only Setup.exe"),
                 ("nsis-lzma", "NSIS `/SOLID lzma`, folder holding only Setup.exe")):
    t = times[("only-setup", v)]
    md.append(f"| {label} | {statistics.median(t):.3f} | {min(t):.3f} | {max(t):.3f} |")
md += ["", "Most of a run is the fixed cost of a program with a window under Wine here; the",
       "difference to the rows of the folders is the unpacking.", "", "## Goals", ""]
for f in folders:
    r = sizes[(f, "ours-l9-win64")] / sizes[(f, "nsis-lzma-win64")]
    ours_t = statistics.median(times[(f, "ours-l9")])
    nsis_t = min(statistics.median(times[(f, v)]) for v in ("nsis-lzma", "nsis-zlib"))
    md.append(f"- {f}: -l 9 size {r:.3f} x NSIS /SOLID lzma (goal <= 1.10: {'met' if r <= 1.10 else 'not met'}); "
              f"run {ours_t:.3f} s against the faster NSIS {nsis_t:.3f} s "
              f"(goal faster: {'met' if ours_t < nsis_t else 'not met'}).")
open(out, "w").write("\n".join(md) + "\n")
PY
cat "$RESULTS/peer.md"
