#!/bin/sh
# Under Wine: when Windows refuses to start a Setup.exe that asks for an
# administrator's rights, the installer starts it the shell's way, which has
# Windows ask the user for them first.
#
# Usage: wine_consent.sh TAVOPACK STUB_DIR
#   TAVOPACK  the host's tavopack program
#   STUB_DIR  the folder of a finished stub, build/stubs/<target>; the test
#             runs for that target, with the test-only stub that
#             scripts/build-windows.sh puts in build/stubs-test/<target>/
#
# Wine grants every program the rights its manifest asks for, so the plain
# start never fails there for want of them; the test-only stub is the
# shipped one with that start always refused in this way. Its installer,
# with the user's temporary folder at a path with a blank in it (the shell
# gets the program's path unquoted), must start Setup.exe, the probe that
# records its command line and current folder: the program is the work
# folder's Setup.exe, with no arguments, and the work folder is its current
# folder. Exits 77 (skipped) when Wine, Xvfb, the cross compiler, objdump or
# either stub is missing. TAVO_E2E_KEEP=1 keeps the scratch folder.
set -eu

TAVOPACK=${1:?usage: wine_consent.sh TAVOPACK STUB_DIR}
STUBS=${2:?usage: wine_consent.sh TAVOPACK STUB_DIR}
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/wine_common.sh"
TEST_STUBS=$(cd "$STUBS/../.." && pwd)/stubs-test/$TARGET
[ -f "$TEST_STUBS/stub.exe" ] || skip "no test stub in $TEST_STUBS (scripts/build-windows.sh builds it)"
[ "$(pe_target "$TEST_STUBS/stub.exe")" = "$TARGET" ] || fail "$TEST_STUBS/stub.exe is no $TARGET program"
start_wine_work tavo-wine-consent

echo "== building the product folder and the installer"
mkdir -p "$WORK/product"
build_setup_recorder "$CC" "$HERE/windows_setup_probe.c" "$WORK/product/Setup.exe"
printf 'Read me first.\r\n' >"$WORK/product/readme.txt"
"$TAVOPACK" installer "$WORK/product" -o "$WORK/consent.exe" --target "$TARGET" \
  --stub-dir "$TEST_STUBS" --first Setup.exe -q

echo "== preparing a fresh Wine prefix, its temporary folder's name with a blank"
prepare_prefix
use_temp_folder "$WORK/Temp Folder"

echo "== the installer, whose plain start of Setup.exe is refused for want of rights"
run_installer "$WORK/consent.exe"
check_probe_record "$work"
written=$(check_intact "$work")
[ "$written" -eq 2 ] || fail "$written of 2 files written"
"$WINESERVER" -w
echo "   Setup.exe started the shell's way, in the work folder"

echo "PASS"
