#!/bin/sh
# Under Wine: a version.dll planted beside a win32 or win64 installer (say,
# in a downloads folder) is never used by it.
#
# Usage: wine_planted_dll.sh TAVOPACK STUB_DIR
#   TAVOPACK  the host's tavopack program
#   STUB_DIR  the folder of a finished stub, stub.exe, for win32 or win64;
#             the test runs for that target
#
# The planted DLL notes in C:\planted-loaded.txt every process that loads it
# and in C:\planted-called.txt every module that calls its version
# functions, which only ever report failure. Native DLLs are preferred
# ("version=n,b"), as on Windows, where version.dll is searched for.
#   1. Control: a program that imports version.dll, run beside the planted
#      copy, must load it; otherwise this Wine never takes DLLs from a
#      program's folder, cannot show the fault, and the test skips.
#   2. A windowed program that imports user32 but not version.dll, beside the
#      planted copy, shows whether Wine's own libraries pull it in; when they
#      do, the installer cannot avoid having it loaded (its DllMain runs
#      before the installer's first line), so only its use is checked below.
#   3. An update installer, beside the planted copy, for an installed product
#      whose program has version 1.5 and the right product name: its version
#      check must pass (so it used the system's version.dll, since the
#      planted one knows no version) and install every file, nothing in the
#      installer may call the planted functions, and unless step 2 saw Wine
#      load it on its own, the planted DLL must not be loaded at all.
# Exits 77 (skipped) when Wine, Xvfb, the cross compiler, objdump or the
# stub is missing, or when step 1 shows that Wine cannot show the fault.
# TAVO_E2E_KEEP=1 keeps the scratch folder for a look afterwards.
set -eu

TAVOPACK=${1:?usage: wine_planted_dll.sh TAVOPACK STUB_DIR}
STUBS=${2:?usage: wine_planted_dll.sh TAVOPACK STUB_DIR}
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/wine_common.sh"
start_wine_work tavo-wine-planted
# No add-on installation prompts; and a version.dll found by the search,
# planted or not, is taken before Wine's own, as on Windows.
PLANTED_OVERRIDES="mscoree,mshtml=;version=n,b"

echo "== building the planted DLL, the control programs and the installer"
mkdir -p "$WORK/control" "$WORK/downloads" "$WORK/product" "$WORK/installed"
"$CC" -O2 -shared -s -static-libgcc -Wl,--kill-at "$HERE/planted_version_dll.c" \
  -o "$WORK/control/version.dll"
cp "$WORK/control/version.dll" "$WORK/downloads/version.dll"
"$CC" -O2 -static -s "$HERE/imports_version.c" -lversion -o "$WORK/control/imports-version.exe"
"$CC" -O2 -static -s "$HERE/windows_answer_box.c" -o "$WORK/answer-box.exe"
cp "$WORK/answer-box.exe" "$WORK/control/imports-user32.exe"
build_setup_recorder "$CC" "$HERE/windows_setup_probe.c" "$WORK/product/Setup.exe"
# The installed program: any program with version 1.5 and the product name.
build_versioned_program "$HERE/windows_setup_probe.c" 1,5,0,0 "Tavo Demo" \
  "$WORK/installed/tavo.exe"
# An update for version 1.0 up to 1.9: the stub finds the installed program
# and reads its version resource, which is what it needs version.dll for.
cat >"$WORK/product/Setup.cfg" <<'CFG'
VERSION_LO 01000000
VERSION_HI 0109FFFF
PRODUCT_NAME "Tavo Demo"
CFG
printf 'Read me first.\r\n' >"$WORK/product/readme.txt"
"$TAVOPACK" installer "$WORK/product" -o "$WORK/downloads/update.exe" --target "$TARGET" \
  --stub-dir "$STUBS" --first Setup.cfg --first Setup.exe -q

echo "== preparing a fresh Wine prefix"
prepare_prefix
loaded="$WINEPREFIX/drive_c/planted-loaded.txt"
called="$WINEPREFIX/drive_c/planted-called.txt"

# Prints the record file $1 on one line.
record() { tr -d '\r' <"$1" | tr '\n' ' '; }

# Runs the program $1 from its own folder with native DLLs preferred, with
# the arguments that follow; prints how it ended.
run_beside_planted() {
  program=$1
  shift
  status=0
  (cd "$(dirname "$program")" && WINEDLLOVERRIDES="$PLANTED_OVERRIDES" timeout 300 "$TARGET_WINE" \
    "$program" "$@") >/dev/null 2>&1 || status=$?
  echo "$status"
}

echo "== 1. control: a program importing version.dll, beside the planted copy"
status=$(run_beside_planted "$WORK/control/imports-version.exe")
"$WINESERVER" -w
if [ ! -e "$loaded" ]; then
  # Not a tool that went missing: this Wine cannot show the fault at all, so
  # there is nothing to require.
  echo "SKIP: Wine does not load DLLs from the program's folder here" \
    "(the control program ended with $status without loading the planted version.dll)"
  exit 77
fi
[ -e "$called" ] || fail "the control program loaded the planted DLL but did not call it"
printf '   loaded and called by the control program: %s\n' "$(record "$loaded")"
rm -f "$loaded" "$called"

echo "== 2. a windowed program importing user32 only, beside the planted copy"
status=$(run_beside_planted "$WORK/control/imports-user32.exe" "no such window" \
  "$(windows_path "$WORK/control/none.txt")" 0)
"$WINESERVER" -w
[ "$status" -eq 2 ] || fail "the user32 program ended with $status"
wine_loads_it=0
if [ -e "$loaded" ]; then
  wine_loads_it=1
  echo "   Wine's own libraries load the planted version.dll into any windowed program;" \
    "only its use can be checked"
fi
[ ! -e "$called" ] || fail "the user32 program called the planted DLL: $(record "$called")"
rm -f "$loaded" "$called"

echo "== 3. the installer, beside the planted copy"
# The installed product: the registry names its program, which is there.
mkdir -p "$WINEPREFIX/drive_c/prog"
cp "$WORK/installed/tavo.exe" "$WINEPREFIX/drive_c/prog/tavo.exe"
register_installed_program

# No box is expected, but one must not hang the run: it is answered and its
# text shown.
"$TARGET_WINE" "$WORK/answer-box.exe" "Tavo! Installer" "$(windows_path "$WORK/box.txt")" 300 \
  >/dev/null 2>&1 &
answer=$!
status=$(run_beside_planted "$WORK/downloads/update.exe")
kill "$answer" 2>/dev/null || true
wait "$answer" 2>/dev/null || true
[ ! -e "$WORK/box.txt" ] || printf '   answered a message box: %s\n' "$(record "$WORK/box.txt")"
wait_for_file "$work/setup-ran.txt" 120 || true
"$WINESERVER" -w

[ ! -e "$called" ] || fail "the planted version.dll was called by: $(record "$called")"
if [ "$wine_loads_it" -eq 0 ] && [ -e "$loaded" ]; then
  fail "the planted version.dll was loaded by: $(record "$loaded")"
fi
[ "$status" -eq 0 ] || fail "the installer ended with $status"
[ -f "$work/Setup.cfg" ] || fail "the installer did not write Setup.cfg"
[ -f "$work/setup-ran.txt" ] || fail "the installer did not start Setup.exe"
# Only a version check that read the installed program's version lets the
# update go on past Setup.exe; the planted DLL would have said "no version".
cmp -s "$work/readme.txt" "$WORK/product/readme.txt" ||
  fail "the update stopped after Setup.exe: the installed version was not read"
echo "   the installer read the installed version through the system's version.dll" \
  "and never called the planted one"

echo "PASS"
