#!/bin/sh
# Builds a win32 and a win64 installer twice (the builds must be identical)
# from the finished stubs (STUBS_ROOT/TARGET/stub.exe) and lists the DLLs
# each imports: only libraries that Windows always loads from its own folder
# are allowed, so nothing planted beside an installer can be loaded through
# its imports.
# Usage: check_imports.sh TAVOPACK STUBS_ROOT
# Exits 77 (skipped) without the stubs or objdump, unless TAVO_REQUIRE_WINDOWS=1.
set -eu
tavopack=$1
stubs=$2

skip() {
  if [ "${TAVO_REQUIRE_WINDOWS:-0}" = 1 ]; then echo "FAIL: $*"; exit 1; fi
  echo "SKIP: $*"; exit 77
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/product"
echo "setup" > "$work/product/Setup.exe"

# Known to the loader as system libraries on every supported Windows.
allowed="kernel32.dll user32.dll gdi32.dll advapi32.dll msvcrt.dll"
status=0
for pair in win32:i686 win64:x86_64; do
  target=${pair%%:*}
  objdump=${pair#*:}-w64-mingw32-objdump
  [ -f "$stubs/$target/stub.exe" ] || skip "no $target stub in $stubs/$target"
  command -v "$objdump" >/dev/null 2>&1 || skip "no $objdump"
  "$tavopack" installer "$work/product" -o "$work/$target.exe" --target "$target" --stub-dir "$stubs/$target" -q
  # The same folder must give the same bytes.
  "$tavopack" installer "$work/product" -o "$work/$target-again.exe" --target "$target" --stub-dir "$stubs/$target" -q
  if ! cmp -s "$work/$target.exe" "$work/$target-again.exe"; then
    echo "FAIL: two $target installers of the same folder differ"; status=1
  fi
  dlls=$("$objdump" -p "$work/$target.exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
  echo "$target imports:" $dlls
  for dll in $dlls; do
    case " $allowed " in
      *" $dll "*) ;;
      *) echo "FAIL: $target imports $dll, which Windows may load from the installer's folder"; status=1 ;;
    esac
  done
done
exit $status
