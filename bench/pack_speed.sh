#!/usr/bin/env bash
# Packing speed as a packager sees it: whole processes, one run each, beside
# gzip, zstd and xz, on three folders:
#   random     one file of random bytes (AES-128-CTR of zeros with a fixed key)
#   gz         400 gzip -6 files (-n: no name or time stamp) of generated text
#              made by Python 3 with fixed seeds: prose-like lines over a made-up
#              vocabulary, log lines, CSV tables; sizes spread log-normally
#   installer  the reference folder of bench/make_corpus.sh (programs, texts,
#              sounds)
# tavopack packs each folder at -l 1, -l 3 (the default), -l 9 on one thread
# and -l 9 on its default thread count (one per core); the other tools
# compress a tar of the same folder (names sorted, owners and times fixed;
# made once, not timed) on one thread. Every command runs under GNU time:
# wall s, CPU s (user + system), peak resident memory; MB/s is the folder's
# file bytes (10^6) per wall second, the same input figure for every row.
# Untimed checks: each payload extracts to the folder's exact files, and -l 9
# gives the same bytes on one thread and on all.
#
# Usage: bash bench/pack_speed.sh [BUILD_DIR] [TAVOPACK]
#   BUILD_DIR  default build; TAVOPACK default BUILD_DIR/tavopack (copied
#              first, so a rebuild during the run changes nothing)
#   PACK_SPEED_QUICK=1  small inputs (8 MiB random, 40 .gz files, same
#                       installer folder), written to $WORK/pack-speed-quick.md
#   REPEAT=N            N runs of each command, the one of median wall time kept
#   PACK_SPEED_CHECK=0  skip the untimed checks
#   PACK_SPEED_WORK     work folder (default /tmp/tavo-pack-speed); the
#                       inputs stay there and are reused by the next run
#   PACK_SPEED_OUT      result file (default bench/results/pack-speed.md)
#   PACK_SPEED_NOTE     a line of text added below the header (e.g. the load)
# Installs the Debian packages it needs. A full run takes about 6 minutes on
# two quiet cores once the inputs exist (longer on busy ones); making the
# inputs takes about 1 minute more.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
SOURCE_TAVOPACK="${2:-$BUILD/tavopack}"
WORK="${PACK_SPEED_WORK:-/tmp/tavo-pack-speed}"
QUICK="${PACK_SPEED_QUICK:-0}"
REPEAT="${REPEAT:-1}"
CHECK="${PACK_SPEED_CHECK:-1}"
if [ "$QUICK" = 1 ]; then
  INPUTS="$WORK/inputs-quick"
  RANDOM_MIB=8 GZ_FILES=40 GZ_BYTES=5300000
  OUT="${PACK_SPEED_OUT:-$WORK/pack-speed-quick.md}"
else
  INPUTS="$WORK/inputs"
  RANDOM_MIB=50 GZ_FILES=400 GZ_BYTES=53000000
  OUT="${PACK_SPEED_OUT:-$ROOT/bench/results/pack-speed.md}"
fi
[[ "$REPEAT" =~ ^[1-9][0-9]*$ ]] || { echo "REPEAT must be a positive number" >&2; exit 2; }

# shellcheck source=bench/install_packages.sh
. "$ROOT/bench/install_packages.sh"
install_packages time gzip zstd xz-utils tar openssl alsa-utils sox
WINE_DLLS=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
[ -d "$WINE_DLLS" ] || install_packages wine64
command -v python3 >/dev/null || install_packages python3
[ -x "$SOURCE_TAVOPACK" ] || { echo "no $SOURCE_TAVOPACK: build the project first" >&2; exit 1; }

mkdir -p "$WORK/run"
TAVOPACK="$WORK/run/tavopack"
cp "$SOURCE_TAVOPACK" "$TAVOPACK"
trap 'rm -rf "$WORK/run"' EXIT

# --- inputs: each made once, marked done only when complete ---
# make_input NAME COMMAND...: runs COMMAND with the folder to fill as its last
# argument unless $INPUTS/NAME is already done for the same description.
make_input() {
  local name="$1"; shift
  local dir="$INPUTS/$name" stamp="$INPUTS/$name.done" what="$*"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$what" ] && [ -d "$dir" ]; then return 0; fi
  echo "making the $name input" >&2
  rm -rf "$dir" "$stamp" "$INPUTS/$name.tar"
  mkdir -p "$dir"
  "$@" "$dir"
  tar -C "$dir" --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner \
    -cf "$INPUTS/$name.tar" .
  echo "$what" >"$stamp"
}

random_folder() {  # random_folder MIB DIR
  dd if=/dev/zero bs=1M count="$1" status=none |
    openssl enc -aes-128-ctr -nosalt -K 000102030405060708090a0b0c0d0e0f \
      -iv 00000000000000000000000000000000 >"$2/random.bin"
}

# Files of generated text in sizes whose gzip -6 output comes to about BYTES
# in all, then gzipped in place. The expected compression of each kind sets
# its text size; Python's random module gives the same text for a seed on
# every Python 3.
gz_folder() {  # gz_folder FILES BYTES DIR
  python3 - "$3" "$1" "$2" <<'PY'
import os, random, sys
out, count, total = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(20240601)
syllables = ["ka", "to", "ri", "en", "sa", "mo", "lu", "ve", "ni", "ta", "or", "pe",
             "di", "an", "co", "mi", "su", "el", "ra", "no", "st", "qu", "ex", "ob"]
words = set()
while len(words) < 8000:
    words.add("".join(rng.choice(syllables) for _ in range(rng.choice((1, 2, 2, 3, 3, 4)))))
vocab = sorted(words)
vocab += [w + "." for w in vocab[:400]] + [w + "," for w in vocab[400:800]]
cum, acc = [], 0.0
for i in range(len(vocab)):  # Zipf-like word frequencies
    acc += 1.0 / (i + 1) ** 1.1
    cum.append(acc)
rng.shuffle(vocab)

def prose(r, size):
    n = size // 6 + 16
    ws = r.choices(vocab, cum_weights=cum, k=n)
    lines, i = [], 0
    while i < n:
        k = r.randint(8, 13)
        lines.append(" ".join(ws[i:i + k]))
        i += k
        if r.random() < 0.08:
            lines.append("")
    return "\n".join(lines)

def log(r, size):
    hosts = ["web-%02d" % i for i in range(12)]
    services = ["auth", "cache", "queue", "store", "gateway", "sched"]
    levels = ["INFO"] * 8 + ["DEBUG"] * 4 + ["WARN", "ERROR"]
    t = 1_700_000_000_000 + r.randrange(10**9)
    lines, n = [], 0
    while n < size:
        t += r.randint(1, 4000)
        message = " ".join(r.choices(vocab, cum_weights=cum, k=r.randint(3, 9)))
        s = "%d.%03d %s %s[%d]: %s %s id=%08x took=%dms" % (
            t // 1000, t % 1000, r.choice(hosts), r.choice(services), r.randint(100, 40000),
            r.choice(levels), message, r.getrandbits(32), r.randint(0, 2500))
        lines.append(s)
        n += len(s) + 1
    return "\n".join(lines)

def table(r, size):
    names = vocab[:30]
    i = r.randint(1, 10**6)
    lines, n = ["id,name,count,price,ratio,flag"], 0
    while n < size:
        i += r.randint(1, 3)
        s = "%d,%s,%d,%.2f,%.6f,%s" % (i, r.choice(names), r.randint(0, 99999),
                                       r.random() * 1000, r.random(), r.choice("YN"))
        lines.append(s)
        n += len(s) + 1
    return "\n".join(lines)

# (folder, extension, maker, text bytes per gzip -6 byte)
kinds = [("prose", "txt", prose, 3.69), ("log", "log", log, 3.14), ("table", "csv", table, 2.56)]
shares = [rng.lognormvariate(0, 1.0) for _ in range(count)]
scale = total / sum(shares)
for i, share in enumerate(shares):
    name, ext, make, ratio = rng.choices(kinds, weights=(4, 3, 2))[0]
    size = max(4096, int(share * scale * ratio))
    os.makedirs(os.path.join(out, name), exist_ok=True)
    with open(os.path.join(out, name, "%s-%03d.%s" % (name, i, ext)), "w") as f:
        f.write(make(random.Random(i), size)[:size] + "\n")
PY
  find "$3" -type f -exec gzip -6 -n {} +
}

installer_folder() {  # installer_folder DIR
  WINE_DLLS="$WINE_DLLS" bash "$ROOT/bench/make_corpus.sh" "$1" "$WORK/run/audio"
}

make_input random random_folder "$RANDOM_MIB"
make_input gz gz_folder "$GZ_FILES" "$GZ_BYTES"
make_input installer installer_folder

# --- measurements ---
# measure STDOUT COMMAND...: runs COMMAND REPEAT times under GNU time with
# its output to STDOUT and prints "WALL CPU PEAK_KIB" of the run of median
# wall time.
measure() {
  local stdout="$1"; shift
  local times="$WORK/run/times" n
  : >"$times"
  for ((n = 0; n < REPEAT; n++)); do
    /usr/bin/time -f '%e %U %S %M' -o "$WORK/run/time" "$@" >"$stdout" ||
      { echo "failed: $*" >&2; exit 1; }
    tail -n 1 "$WORK/run/time" | awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' >>"$times"
  done
  sort -g -k1,1 "$times" | sed -n "$(((REPEAT + 1) / 2))p"
}

# row NAME OUTPUT_BYTES "WALL CPU PEAK_KIB": a table row for an input of
# $input_bytes.
row() {
  awk -v name="$1" -v bytes="$2" -v t="$3" -v input="$input_bytes" 'BEGIN {
    split(t, f, " ")
    speed = (f[1] > 0) ? sprintf("%.1f", input / 1e6 / f[1]) : "-"
    printf "| %s | %d | %.3f | %.2f | %.2f | %s | %.0f |\n",
      name, bytes, bytes / input, f[1], f[2], speed, f[3] / 1024 }' >>"$OUT"
  summary+=" $(echo "$3" | awk '{ printf "%.2f s", $1 }') |"
  summary_cpu+=" $(echo "$3" | awk '{ printf "%.2f s", $2 }') |"
}

# check_payload PAYLOAD FOLDER: the payload extracts to exactly FOLDER's files.
check_payload() {
  [ "$CHECK" = 1 ] || return 0
  rm -rf "$WORK/run/extracted"
  "$TAVOPACK" extract -q "$1" -C "$WORK/run/extracted" >/dev/null
  diff -r -q "$2" "$WORK/run/extracted" >&2 ||
    { echo "$1 does not extract to $2" >&2; exit 1; }
  rm -rf "$WORK/run/extracted"
}

TAVO_RUNS=("1" "3" "9 --threads 1" "9")
TAVO_NAMES=("tavopack -l 1" "tavopack -l 3 (default)" "tavopack -l 9 --threads 1"
            "tavopack -l 9 (one thread per core)")
TOOLS=("gzip -1" "gzip -6" "zstd -3 -T1" "zstd -19 -T1" "xz -6 -T1")
version() { "$@" 2>&1 | head -n 1 | grep -oE '[0-9]+\.[0-9]+(\.[0-9]+)?' | head -n 1; }

mkdir -p "$(dirname "$OUT")"
{
  echo "# Packing speed"
  echo
  echo "Generated by \`bash bench/pack_speed.sh${1:+ $1}${2:+ $2}\`$([ "$QUICK" = 1 ] && echo " with PACK_SPEED_QUICK=1")$([ "$REPEAT" = 1 ] || echo " with REPEAT=$REPEAT")"
  echo "on $(date -u '+%Y-%m-%d %H:%M UTC'), $(uname -m), $(nproc) cores ($(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -n 1)),"
  echo "load average $(cut -d' ' -f1-3 /proc/loadavg) at the start."
  echo "$("$TAVOPACK" --version 2>&1 | head -n 1) (sha256 $(sha256sum "$SOURCE_TAVOPACK" | cut -c1-12)), gzip $(version gzip --version),"
  echo "zstd $(version zstd --version), xz $(version xz --version)."
  [ -z "${PACK_SPEED_NOTE:-}" ] || { echo; echo "$PACK_SPEED_NOTE"; }
  echo
  echo "Whole processes under GNU time, $([ "$REPEAT" = 1 ] && echo "one run each" || echo "the run of median wall time of $REPEAT")."
  echo "tavopack packs the folder (reading it, ordering and packing; output: the payload file);"
  echo "the other tools compress a tar of the same folder on one thread (the tar made beforehand)."
  echo "ratio: output bytes / the folder's file bytes; MB/s: the folder's file bytes (10^6) per wall"
  echo "second; CPU s: user + system; peak MiB: maximum resident memory. Wall times vary with"
  echo "whatever else the machine runs."
} >"$OUT"

summary_head="| input |"
summary_rule="|---|"
for name in "${TAVO_NAMES[@]}" "${TOOLS[@]}"; do
  summary_head+=" $name |"
  summary_rule+="---:|"
done
summary_rows=() summary_cpu_rows=()

bench_input() {  # bench_input NAME DESCRIPTION
  local name="$1" folder="$INPUTS/$1" tar="$INPUTS/$1.tar" files
  files=$(find "$folder" -type f | wc -l)
  input_bytes=$(find "$folder" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
  summary="| $2 |" summary_cpu="| $2 |"
  {
    echo
    echo "## $2: $files files, $input_bytes bytes (tar $(stat -c %s "$tar") bytes)"
    echo
    echo "| packer | output bytes | ratio | wall s | CPU s | MB/s | peak MiB |"
    echo "|---|---:|---:|---:|---:|---:|---:|"
  } >>"$OUT"
  local i run payload t
  for i in "${!TAVO_RUNS[@]}"; do
    run=${TAVO_RUNS[$i]}
    payload="$WORK/run/$name.$i.pay"
    echo "$name: tavopack -l $run" >&2
    # shellcheck disable=SC2086
    t=$(measure /dev/null "$TAVOPACK" pack -q -l $run "$folder" -o "$payload")
    row "${TAVO_NAMES[$i]}" "$(stat -c %s "$payload")" "$t"
    check_payload "$payload" "$folder"
  done
  if [ "$CHECK" = 1 ]; then
    cmp -s "$WORK/run/$name.2.pay" "$WORK/run/$name.3.pay" ||
      { echo "$name: -l 9 differs between one thread and all" >&2; exit 1; }
  fi
  rm -f "$WORK/run/$name".*.pay
  local tool
  for tool in "${TOOLS[@]}"; do
    echo "$name: $tool" >&2
    # shellcheck disable=SC2086
    t=$(measure "$WORK/run/out" $tool -q -c "$tar")
    row "$tool" "$(stat -c %s "$WORK/run/out")" "$t"
  done
  rm -f "$WORK/run/out"
  summary_rows+=("$summary")
  summary_cpu_rows+=("$summary_cpu")
}

bench_input random "random bytes"
bench_input gz ".gz files"
bench_input installer "installer-like folder"

{
  echo
  echo "## Wall time side by side"
  echo
  echo "$summary_head"
  echo "$summary_rule"
  printf '%s\n' "${summary_rows[@]}"
  echo
  echo "## CPU time side by side (steadier than wall time on a busy machine)"
  echo
  echo "$summary_head"
  echo "$summary_rule"
  printf '%s\n' "${summary_cpu_rows[@]}"
  echo
  echo "Load average $(cut -d' ' -f1-3 /proc/loadavg) at the end."
  echo
  echo "Reproduce: \`bash bench/pack_speed.sh [BUILD_DIR] [TAVOPACK]\` (inputs made in"
  echo "${PACK_SPEED_WORK:-/tmp/tavo-pack-speed} and reused; PACK_SPEED_QUICK=1 for small inputs, REPEAT=N for medians)."
} >>"$OUT"
cat "$OUT"
echo "wrote $OUT" >&2
