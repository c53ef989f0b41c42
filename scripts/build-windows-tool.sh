#!/bin/sh
# Cross-builds tavopack for 64-bit Windows with MinGW-w64 into
# build/win64-tool and assembles the folder build/dist/windows/, ready to be
# zipped: tavopack.exe and beside it the stubs it finds there,
# stubs/win32/stub.exe and stubs/win64/stub.exe, copied from build/stubs/
# (scripts/build-windows.sh builds them). Checks that the program needs no
# libraries beyond the system's. TAVO_BUILD_ROOT puts everything under
# another folder than build/.
set -eu
cd "$(dirname "$0")/.."

root=${TAVO_BUILD_ROOT:-build}
jobs=${TAVO_JOBS:-$(nproc)}
arch=x86_64

if ! command -v "$arch-w64-mingw32-g++-posix" >/dev/null 2>&1; then
  echo "error: $arch-w64-mingw32-g++-posix is missing (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
# The packer runs its strongest levels on threads: the compilers of the
# POSIX thread model have std::thread (the default ones may not); their thread
# library is linked in statically like everything else.
# A folder configured with another toolchain file (an older checkout's)
# cannot be configured again: it is made afresh.
if [ -f "$root/win64-tool/CMakeCache.txt" ] &&
  ! cat "$root/win64-tool"/CMakeFiles/*/CMakeSystem.cmake 2>/dev/null | grep -q "/cmake/toolchain-mingw.cmake"; then
  rm -rf "${root:?}/win64-tool"
fi
cmake -S . -B "$root/win64-tool" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-mingw.cmake" -DTAVO_MINGW_ARCH="$arch" \
  -DTAVO_WINDOWS_TOOL=ON \
  -DTAVO_MINGW_THREADS=posix
cmake --build "$root/win64-tool" -j"$jobs"

# Only the system's own libraries may be imported.
allowed="KERNEL32.dll USER32.dll SHELL32.dll msvcrt.dll ADVAPI32.dll GDI32.dll"
for dll in $("$arch-w64-mingw32-objdump" -p "$root/win64-tool/tavopack.exe" |
  sed -n 's/^[[:space:]]*DLL Name: //p'); do
  case " $allowed " in
    *" $dll "*) ;;
    *) echo "error: tavopack.exe imports $dll, which Windows does not bring" >&2; exit 1 ;;
  esac
done

dist="$root/dist/windows"
rm -rf "$dist"
mkdir -p "$dist"
cp "$root/win64-tool/tavopack.exe" "$dist/tavopack.exe"
for target in win32 win64; do
  if [ ! -f "$root/stubs/$target/stub.exe" ]; then
    echo "error: no $root/stubs/$target/stub.exe (scripts/build-windows.sh builds it)" >&2
    exit 1
  fi
  mkdir -p "$dist/stubs/$target"
  cp "$root/stubs/$target/stub.exe" "$dist/stubs/$target/stub.exe"
done
echo "Windows tool folder: $dist"
