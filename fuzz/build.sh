#!/bin/sh
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehavior-
# Sanitizer) into build/fuzz, or into the folder given as the first argument.
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/build/fuzz}"

CXX="${CXX:-}"
if [ -z "$CXX" ]; then
  for c in clang++ clang++-19 clang++-16 clang++-14; do
    if command -v "$c" >/dev/null 2>&1; then CXX="$c"; break; fi
  done
fi
if [ -z "$CXX" ]; then
  echo "error: no clang++ found (run scripts/fuzz-deps.sh)" >&2
  exit 1
fi

cmake -S "$root/fuzz" -B "$out" -G Ninja -DCMAKE_CXX_COMPILER="$CXX" >/dev/null
cmake --build "$out" -j2
