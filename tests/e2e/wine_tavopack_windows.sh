#!/bin/sh
# tavopack for Windows under Wine, given Windows paths throughout.
#
# Usage: wine_tavopack_windows.sh TAVOPACK DIST_DIR
#   TAVOPACK  the host's (Linux) tavopack, to compare with
#   DIST_DIR  the Windows tool's folder: tavopack.exe and stubs/win32|win64/stub.exe
#             (scripts/build-windows-tool.sh makes it in build/dist/windows)
#
# The folder is copied into the Wine prefix below a name beyond ASCII, as a
# user would unzip it, and the tool is run from there:
#   1. --version and --help;
#   2. installer C:\product -o C:\out\setup.exe --target win64, the stub found
#      beside the tool: byte for byte the Linux tool's installer of the same
#      folder; run under Wine, every file (Übersicht.txt, Größe\Maße.txt among
#      them) arrives under its own name and Setup.exe is started; the same
#      for --target win32, run by 32-bit Wine (skipped where that does not
#      run, unless TAVO_REQUIRE_WINDOWS=1); an installer with the product's
#      identity from the options (icon, a name beyond ASCII, version texts)
#      is the Linux tool's too;
#   3. pack, list and extract with Windows paths, the target folder's name
#      beyond ASCII: the payload and the listing are the Linux tool's, the
#      extracted files the product's;
#   4. config check, scramble and unscramble: the Linux tool's output and
#      bytes;
#   5. a Greek name, which code page 1252 cannot express: refused with exit 1
#      naming the file, and nothing written; with --codepage 1253 packed as
#      the Linux tool packs it, listed and extracted under its own name;
#   6. --target host: refused with exit 1 and a message saying why.
# Exits 77 (skipped) when Wine, Xvfb, the cross compiler or the Windows tool's
# folder is missing; TAVO_REQUIRE_WINDOWS=1 makes that a failure.
# TAVO_E2E_KEEP=1 keeps the scratch folder.
set -eu

TAVOPACK=${1:?usage: wine_tavopack_windows.sh TAVOPACK DIST_DIR}
DIST=${2:?usage: wine_tavopack_windows.sh TAVOPACK DIST_DIR}
HERE=$(cd "$(dirname "$0")" && pwd)
STUBS=$DIST/stubs/win64
if [ ! -f "$DIST/tavopack.exe" ] || [ ! -f "$DIST/stubs/win32/stub.exe" ]; then
  if [ "${TAVO_REQUIRE_WINDOWS:-0}" = 1 ]; then echo "FAIL: no Windows tool folder in $DIST"; exit 1; fi
  echo "SKIP: no Windows tool folder in $DIST (scripts/build-windows-tool.sh makes it)"
  exit 77
fi
. "$HERE/wine_common.sh"
start_wine_work tavo-wine-tool

drive_c=""  # set once the prefix is there
# Runs the Windows tool from its folder in the prefix with the arguments
# given; its output goes to $WORK/out.txt and $WORK/err.txt, without the
# console's carriage returns, its exit status to $status.
tool() {
  status=0
  (cd "$WORK" && timeout 300 "$WINE" "$tool_exe" "$@") </dev/null >"$WORK/out.raw" 2>"$WORK/err.raw" ||
    status=$?
  tr -d '\r' <"$WORK/out.raw" >"$WORK/out.txt"
  tr -d '\r' <"$WORK/err.raw" >"$WORK/err.txt"
}
# As tool, and fails unless it ends with 0.
tool_ok() {
  tool "$@"
  [ "$status" -eq 0 ] || fail "tavopack.exe $*: exit $status: $(cat "$WORK/err.txt")"
}
# Checks that the files $1 and $2 are the same; $3 says what they are.
same_bytes() {
  cmp -s "$1" "$2" || fail "$3: the Windows tool's differs from the Linux tool's"
}
# Checks that the files below $1 are exactly those below $2, byte for byte.
same_tree() {
  (cd "$1" && find . -type f | LC_ALL=C sort) >"$WORK/tree-a.txt"
  (cd "$2" && find . -type f | LC_ALL=C sort) >"$WORK/tree-b.txt"
  cmp -s "$WORK/tree-a.txt" "$WORK/tree-b.txt" ||
    fail "files below $1: [$(tr '\n' ' ' <"$WORK/tree-a.txt")], expected [$(tr '\n' ' ' <"$WORK/tree-b.txt")]"
  while IFS= read -r f; do
    cmp -s "$1/$f" "$2/$f" || fail "$1/$f differs from $2/$f"
  done <"$WORK/tree-a.txt"
}

echo "== preparing a fresh Wine prefix"
prepare_prefix
drive_c=$WINEPREFIX/drive_c
tool_folder="$drive_c/Werkzeuge/Packer für Tavo"
mkdir -p "$tool_folder"
cp -R "$DIST/." "$tool_folder/"
tool_exe="$tool_folder/tavopack.exe"

echo "== building the product folder C:\\product"
product="$drive_c/product"
mkdir -p "$product/Größe" "$product/data/sub" "$drive_c/out"
build_setup_recorder "$CC" "$HERE/windows_setup_probe.c" "$product/Setup.exe"
printf 'overview\r\n' >"$product/Übersicht.txt"
printf 'sizes\r\n' >"$product/Größe/Maße.txt"
printf 'Read me first.\r\n' >"$product/readme.txt"
: >"$product/data/empty.txt"
# More than the decoder's 1 MiB window, part text, part noise.
awk 'BEGIN { srand(11); for (i = 0; i < 60000; i++) printf "%08x line %d\n", int(rand() * 4294967296), i % 613 }' \
  >"$product/data/sub/big.bin"
head -c 200000 /dev/urandom >>"$product/data/sub/big.bin"

echo "== 1. --version and --help"
tool_ok --version
"$TAVOPACK" --version >"$WORK/linux-version.txt"
same_bytes "$WORK/out.txt" "$WORK/linux-version.txt" "--version"
tool_ok --help
grep -q 'installer' "$WORK/out.txt" || fail "--help does not list the subcommands"
tool_ok installer --help
grep -q -- '--target' "$WORK/out.txt" || fail "installer --help does not show --target"

echo "== 2. installer C:\\product -o C:\\out\\setup.exe --target win64"
tool_ok installer 'C:\product' -o 'C:\out\setup.exe' --target win64
grep -q 'C:\\out\\setup.exe: 6 files' "$WORK/out.txt" || fail "summary: $(cat "$WORK/out.txt")"
"$TAVOPACK" installer "$product" -o "$WORK/linux-setup.exe" --target win64 --stub-dir "$STUBS" -q
same_bytes "$drive_c/out/setup.exe" "$WORK/linux-setup.exe" "the installer"
tool_ok installer 'C:\product' -o 'C:\out\setup32.exe' --target win32 --level 5 --first 'Größe\Maße.txt' -q
"$TAVOPACK" installer "$product" -o "$WORK/linux-setup32.exe" --target win32 --level 5 \
  --first 'Größe/Maße.txt' --stub-dir "$DIST/stubs/win32" -q
same_bytes "$drive_c/out/setup32.exe" "$WORK/linux-setup32.exe" "the win32 installer"
python3 "$HERE/make_test_icon.py" "$drive_c/out/icon.ico" 30A050
tool_ok installer 'C:\product' -o 'C:\out\identity.exe' --target win64 -q --icon 'C:\out\icon.ico' \
  --product-name 'Brücke Studio' --version-info 'CompanyName=Brücke GmbH' --file-version 3.1.4.1
"$TAVOPACK" installer "$product" -o "$WORK/linux-identity.exe" --target win64 --stub-dir "$STUBS" -q \
  --icon "$drive_c/out/icon.ico" --product-name 'Brücke Studio' --version-info 'CompanyName=Brücke GmbH' \
  --file-version 3.1.4.1
same_bytes "$drive_c/out/identity.exe" "$WORK/linux-identity.exe" "the installer with an identity"
run_installer "$drive_c/out/setup.exe"
check_probe_record "$work"
"$WINESERVER" -w
rm -f "$work/setup-ran.txt"
same_tree "$work" "$product"
# The win32 installer starts the same (64-bit) Setup.exe, as it would on
# 64-bit Windows.
if wine32_runs; then
  TARGET_WINE=$WINE32
  run_installer "$drive_c/out/setup32.exe"
  TARGET_WINE=$WINE
  check_probe_record "$work"
  "$WINESERVER" -w
  rm -f "$work/setup-ran.txt"
  same_tree "$work" "$product"
  echo "   the win32 installer wrote every file and started Setup.exe"
elif [ "${TAVO_REQUIRE_WINDOWS:-0}" = 1 ]; then
  fail "32-bit Wine does not run here (scripts/setup-wine32.sh sets it up)"
else
  echo "   the win32 installer: skipped, 32-bit Wine does not run here"
fi

echo "== 3. pack, list and extract with Windows paths"
tool_ok pack 'C:\product' -o 'C:\out\product.bin' --level 9
"$TAVOPACK" pack "$product" -o "$WORK/linux-product.bin" --level 9 -q
same_bytes "$drive_c/out/product.bin" "$WORK/linux-product.bin" "the payload"
for payload in product.bin setup.exe identity.exe; do
  tool_ok list "C:\\out\\$payload"
  "$TAVOPACK" list "$drive_c/out/$payload" >"$WORK/linux-list.txt"
  same_bytes "$WORK/out.txt" "$WORK/linux-list.txt" "the listing of $payload"
done
grep -q 'ProductName      Brücke Studio$' "$WORK/out.txt" || fail "list: $(cat "$WORK/out.txt")"
tool_ok list 'C:\out\setup.exe'
grep -q ' ok      Größe\\Maße.txt$' "$WORK/out.txt" || fail "list: $(cat "$WORK/out.txt")"
grep -q ' ok      Übersicht.txt$' "$WORK/out.txt" || fail "list: $(cat "$WORK/out.txt")"
tool_ok extract 'C:\out\setup.exe' -C 'C:\entpackt\Größe'
grep -q '^extracted 6 files' "$WORK/out.txt" || fail "extract: $(cat "$WORK/out.txt")"
same_tree "$drive_c/entpackt/Größe" "$product"
tool_ok unpack 'C:\out\product.bin' -o 'C:\out\product.image'
"$TAVOPACK" unpack "$WORK/linux-product.bin" -o "$WORK/linux-product.image"
same_bytes "$drive_c/out/product.image" "$WORK/linux-product.image" "the unpacked image"

echo "== 4. config check, scramble and unscramble"
mkdir -p "$drive_c/Konfiguration Ä"
cat >"$drive_c/Konfiguration Ä/Setup.cfg" <<'CFG'
# An update for an installed product of version 1.0 up to 1.9.
VERSION_LO 01000000
VERSION_HI 0109FFFF
PRODUCT_NAME "Tavo Demo"
PRODUCT_TITLE "Tavo Demo 2.0"
CFG
tool_ok config check 'C:\Konfiguration Ä\Setup.cfg'
"$TAVOPACK" config check "$drive_c/Konfiguration Ä/Setup.cfg" >"$WORK/linux-config.txt"
same_bytes "$WORK/out.txt" "$WORK/linux-config.txt" "config check"
tool_ok config scramble 'C:\Konfiguration Ä\Setup.cfg' -o 'C:\Konfiguration Ä\scrambled.cfg'
"$TAVOPACK" config scramble "$drive_c/Konfiguration Ä/Setup.cfg" -o "$WORK/linux-scrambled.cfg"
same_bytes "$drive_c/Konfiguration Ä/scrambled.cfg" "$WORK/linux-scrambled.cfg" "config scramble"
tool_ok config check 'C:\Konfiguration Ä\scrambled.cfg'
same_bytes "$WORK/out.txt" "$WORK/linux-config.txt" "config check of the scrambled file"
tool_ok config unscramble 'C:\Konfiguration Ä\scrambled.cfg' -o 'C:\Konfiguration Ä\plain.cfg'
same_bytes "$drive_c/Konfiguration Ä/plain.cfg" "$drive_c/Konfiguration Ä/Setup.cfg" "config unscramble"
printf 'PRODUCT_NAME "open' >"$drive_c/Konfiguration Ä/broken.cfg"
tool config check 'C:\Konfiguration Ä\broken.cfg'
"$TAVOPACK" config check "$drive_c/Konfiguration Ä/broken.cfg" >/dev/null 2>"$WORK/linux-broken.txt" &&
  fail "the Linux tool took the broken configuration"
[ "$status" -eq 1 ] || fail "config check of a broken file: exit $status"
same_bytes "$WORK/err.txt" "$WORK/linux-broken.txt" "config check's failure text"
grep -qx 'unterminated string' "$WORK/err.txt" || fail "config check: $(cat "$WORK/err.txt")"

echo "== 5. a name code page 1252 cannot express"
greek="$drive_c/greek"
mkdir -p "$greek"
cp "$product/readme.txt" "$greek/readme.txt"
printf 'omega\r\n' >"$greek/Ωμέγα.txt"
tool pack 'C:\greek' -o 'C:\out\greek.bin'
[ "$status" -eq 1 ] || fail "the Greek name was not refused (exit $status)"
grep -q 'Ωμέγα.txt: the name cannot be written in code page 1252' "$WORK/err.txt" ||
  fail "refusal: $(cat "$WORK/err.txt")"
[ ! -e "$drive_c/out/greek.bin" ] || fail "a refused folder left an output"
tool installer 'C:\greek' -o 'C:\out\greek.exe' --target win64
[ "$status" -eq 1 ] && grep -q 'Ωμέγα.txt' "$WORK/err.txt" || fail "installer took the Greek name"
tool_ok pack 'C:\greek' -o 'C:\out\greek.bin' --codepage 1253
"$TAVOPACK" pack "$greek" -o "$WORK/linux-greek.bin" --codepage 1253 -q
same_bytes "$drive_c/out/greek.bin" "$WORK/linux-greek.bin" "the Greek payload"
tool_ok list 'C:\out\greek.bin' --codepage 1253
grep -q ' ok      Ωμέγα.txt$' "$WORK/out.txt" || fail "list: $(cat "$WORK/out.txt")"
tool_ok extract 'C:\out\greek.bin' -C 'C:\entpackt\Ελληνικά' --codepage 1253
same_tree "$drive_c/entpackt/Ελληνικά" "$greek"

echo "== 6. --target host"
tool installer 'C:\product' -o 'C:\out\host-setup' --target host
[ "$status" -eq 1 ] || fail "--target host: exit $status"
grep -q 'target host is not available' "$WORK/err.txt" || fail "--target host: $(cat "$WORK/err.txt")"
[ ! -e "$drive_c/out/host-setup" ] || fail "--target host wrote an output"

echo "PASS: tavopack.exe under Wine"
