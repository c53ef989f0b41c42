#!/bin/sh
# Cross-builds the Windows stub kits with MinGW-w64: build/win32 (i686) and
# build/win64 (x86_64), each copied to build/stubs/<target>/, where
# "tavopack installer --target <target>" finds it beside build/tavopack.
# TAVO_BUILD_ROOT puts everything under another folder than build/.
set -eu
cd "$(dirname "$0")/.."

root=${TAVO_BUILD_ROOT:-build}
jobs=${TAVO_JOBS:-$(nproc)}

for pair in win32:i686 win64:x86_64; do
  target=${pair%%:*}
  arch=${pair#*:}
  if ! command -v "$arch-w64-mingw32-g++" >/dev/null 2>&1; then
    echo "error: $arch-w64-mingw32-g++ is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
  fi
  cmake -S . -B "$root/$target" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-mingw-$arch.cmake"
  cmake --build "$root/$target" -j"$jobs"

  kit="$root/stubs/$target"
  rm -rf "$kit"
  mkdir -p "$kit"
  cp "$root/$target/kit/libtavo_stub.a" "$root/$target/kit/stub_resources.o" \
    "$root/$target/kit/linker.txt" "$kit/"
  echo "stub kit for $target: $kit"
done
