#!/bin/sh
# Builds everything into build/: the stub's libraries and the host stub kit,
# the packer, tavopack, the tests and the benchmarks, then with MinGW-w64 the
# Windows stubs (build/stubs/win32 and build/stubs/win64) and tavopack for
# Windows (build/dist/windows). Installs missing Debian packages first.
set -eu
cd "$(dirname "$0")/.."

sh scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTAVO_BUILD_TESTS=ON -DTAVO_BUILD_BENCHMARKS=ON
cmake --build build -j"$(nproc)"
sh scripts/build-windows.sh
sh scripts/build-windows-tool.sh
