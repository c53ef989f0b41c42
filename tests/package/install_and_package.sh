#!/bin/sh
# The installed tree and the Debian package: tavopack installed with
# `cmake --install` and then moved elsewhere still finds its stubs, prints
# the project's version and builds an installer; the Debian package made by
# CPack, unpacked with dpkg -x into a scratch folder, does the same. Both
# runs have a PATH without any compiler, assembler or linker.
#
# Usage: install_and_package.sh BUILD_DIR SOURCE_DIR
# Exits 77 (skipped) when the Windows stubs or dpkg are missing, unless
# TAVO_REQUIRE_WINDOWS=1 says they must be there.
set -eu
BUILD=$(cd "${1:?usage: install_and_package.sh BUILD_DIR SOURCE_DIR}" && pwd)
SOURCE=$(cd "${2:?usage: install_and_package.sh BUILD_DIR SOURCE_DIR}" && pwd)

skip() {
  if [ "${TAVO_REQUIRE_WINDOWS:-0}" = 1 ]; then
    echo "FAIL: $1" >&2
    exit 1
  fi
  echo "skipped: $1"
  exit 77
}
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
for target in win32 win64; do
  [ -f "$BUILD/stubs/$target/stub.exe" ] || skip "no $target stub in $BUILD/stubs"
done
command -v dpkg >/dev/null 2>&1 || skip "dpkg is missing"
command -v cpack >/dev/null 2>&1 || skip "cpack is missing"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/tavo-package-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
version=$(sed -n 's/^project(tavo VERSION \([0-9.]*\).*/\1/p' "$SOURCE/CMakeLists.txt")
[ -n "$version" ] || fail "no project version in CMakeLists.txt"

# A PATH with the few tools this script needs and no compiler at all.
mkdir -p "$WORK/bin"
for tool in sh cmp mkdir rm ls cat; do ln -s "$(command -v $tool)" "$WORK/bin/$tool"; done

# check_tool TAVOPACK LABEL: version, an installer of the example product for
# each Windows target, and its payload listed as intact.
check_tool() {
  out=$(PATH="$WORK/bin" "$1" --version) || fail "$2: --version failed"
  [ "$out" = "tavopack $version" ] || fail "$2: --version printed [$out], expected [tavopack $version]"
  for target in win32 win64; do
    PATH="$WORK/bin" "$1" installer "$SOURCE/examples/product" -o "$WORK/$2-$target.exe" \
      --target "$target" -q || fail "$2: no $target installer"
    PATH="$WORK/bin" "$1" list "$WORK/$2-$target.exe" >"$WORK/list.txt" ||
      fail "$2: the $target installer's payload does not list as intact"
    cmp -s "$WORK/$2-$target.exe" "$WORK/build-$target.exe" ||
      fail "$2: the $target installer differs from the build tree's"
  done
  echo "$2: version $version, win32 and win64 installers as from the build tree"
}

for target in win32 win64; do
  "$BUILD/tavopack" installer "$SOURCE/examples/product" -o "$WORK/build-$target.exe" --target "$target" -q
done

echo "== cmake --install, then the tree moved"
cmake --install "$BUILD" --prefix "$WORK/prefix" >/dev/null
for target in win32 win64; do
  [ -f "$WORK/prefix/lib/tavo/stubs/$target/stub.exe" ] || fail "install left out the $target stub"
done
mv "$WORK/prefix" "$WORK/moved"
check_tool "$WORK/moved/bin/tavopack" installed

echo "== Debian package"
(cd "$WORK" && cpack -G DEB --config "$BUILD/CPackConfig.cmake" -B "$WORK/deb" >/dev/null) ||
  fail "cpack could not make the package"
deb=$(ls "$WORK"/deb/tavopack_*.deb)
[ -f "$deb" ] || fail "no package file"
dpkg-deb --field "$deb" Package Version | tr '\n' ' '
echo
dpkg -x "$deb" "$WORK/unpacked"
check_tool "$WORK/unpacked/usr/bin/tavopack" package
echo "package test passed"
