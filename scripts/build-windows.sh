#!/bin/sh
# Cross-builds the finished Windows stubs with MinGW-w64: build/win32 (i686)
# and build/win64 (x86_64), each program copied to build/stubs/<target>/stub.exe,
# where "tavopack installer --target <target>" finds it beside build/tavopack;
# the Wine tests' variant of each goes to build/stubs-test/<target>/stub.exe.
# Each is checked on the way: a valid program of its machine, nothing after
# its last section, and room in its headers for the payload's section.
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
  # A folder configured with another toolchain file (an older checkout's)
  # cannot be configured again: it is made afresh.
  if [ -f "$root/$target/CMakeCache.txt" ] &&
    ! cat "$root/$target"/CMakeFiles/*/CMakeSystem.cmake 2>/dev/null | grep -q "/cmake/toolchain-mingw.cmake"; then
    rm -rf "${root:?}/$target"
  fi
  cmake -S . -B "$root/$target" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-mingw.cmake" -DTAVO_MINGW_ARCH="$arch"
  cmake --build "$root/$target" -j"$jobs"

  stubs="$root/stubs/$target"
  rm -rf "$stubs"
  mkdir -p "$stubs"
  cp "$root/$target/stub/stub.exe" "$stubs/stub.exe"
  python3 tests/e2e/check_stub_pe.py stub "$target" "$stubs/stub.exe"

  # The Wine tests' stub whose plain start of Setup.exe is always refused
  # for want of rights (tests/e2e/wine_consent.sh); kept apart, never shipped.
  test_stubs="$root/stubs-test/$target"
  rm -rf "$test_stubs"
  mkdir -p "$test_stubs"
  cp "$root/$target/stub-needs-elevation/stub.exe" "$test_stubs/stub.exe"
done
