#!/bin/sh
# Runs the fuzz targets named after the seconds (all four when none is named:
# unpack image extract config) for that many seconds each, starting from its
# committed seed corpus, with findings (crash-, leak-, timeout- files) kept
# in build/fuzz/findings/<target>. Exits non-zero when any target fails.
# Used by scripts/fuzz-ci.sh (short runs) and fuzz/long-run.sh.
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:?seconds per target}"
shift
targets="${*:-unpack image extract config}"
build="$root/build/fuzz"

sh "$root/fuzz/build.sh" "$build"

failed=""
for target in $targets; do
  corpus="$build/corpus/$target"     # grows during runs; the seeds stay untouched
  findings="$build/findings/$target"
  mkdir -p "$corpus" "$findings"
  extra=""
  # The parser reports every refused file on stderr; keep the log readable.
  [ "$target" = config ] && extra="-close_fd_mask=2"
  echo "== fuzz_$target for ${seconds}s"
  # shellcheck disable=SC2086
  if ! "$build/fuzz_$target" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$findings/" $extra \
      "$corpus" "$root/fuzz/corpus/$target" 2>"$build/fuzz_$target.log"; then
    failed="$failed $target"
    tail -n 60 "$build/fuzz_$target.log" >&2
  fi
  grep -E "^stat::(number_of_executed_units|peak_rss_mb)|Done [0-9]+ runs" \
    "$build/fuzz_$target.log" || true
  echo "   corpus: $(ls "$corpus" | wc -l) inputs"
done

if [ -n "$failed" ]; then
  echo "fuzzing found faults in:$failed (see build/fuzz/findings)" >&2
  exit 1
fi
echo "fuzzing: no crash, leak or hang"
