#!/bin/sh
# Builds everything into build/: the stub's libraries, the packer, tavopack,
# the tests and the benchmarks. Installs missing Debian packages first.
set -eu
cd "$(dirname "$0")/.."

sh scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTAVO_BUILD_TESTS=ON -DTAVO_BUILD_BENCHMARKS=ON
cmake --build build -j"$(nproc)"
