#!/bin/sh
# Under Wine: installers that carry the product's identity.
#
# Usage: wine_identity.sh TAVOPACK STUB_DIR [PICTURE]
#   TAVOPACK  the host's tavopack program
#   STUB_DIR  the folder of a finished stub, stub.exe, for win32 or win64;
#             the test runs for that target
#   PICTURE   where to save the screenshot of the window and its box
#             (default: only in the scratch folder)
#
#   1. from Setup.exe alone: the product's Setup.exe has version information
#      and an icon of three images (one of them PNG); the installer built
#      with no identity option shows Setup.exe's version information and
#      name to GetFileVersionInfoW, with "<name> Installer" as its
#      description; `tavopack list` shows the same; the installer installs
#      every file and starts Setup.exe; built twice, it is the same file;
#   2. the name in the captions: a damaged copy shows its data-error box
#      with the product's name in the box's caption and in the window's
#      (a screenshot of both is saved);
#   3. from the options: --icon, --product-name, --version-info and
#      --file-version replace what Setup.exe gives; the installer installs,
#      and signed afterwards with osslsigncode it verifies;
#   4. a wrong option (an icon file that is none, a bad version) is refused
#      with a message naming it, and no installer is written.
# Exits 77 (skipped) when Wine, Xvfb, the cross compiler, objdump, the stub,
# openssl or osslsigncode is missing.
set -eu

TAVOPACK=${1:?usage: wine_identity.sh TAVOPACK STUB_DIR [PICTURE]}
STUBS=${2:?usage: wine_identity.sh TAVOPACK STUB_DIR [PICTURE]}
PICTURE=${3:-}
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/wine_common.sh"
for tool in openssl osslsigncode xwd; do
  command -v "$tool" >/dev/null 2>&1 || skip "no $tool"
done
start_wine_work tavo-wine-identity

echo "== building the product, its Setup.exe with version information and an icon"
mkdir -p "$WORK/product/data"
python3 "$HERE/make_test_icon.py" "$WORK/setup.ico" 2060C0
python3 "$HERE/make_test_icon.py" "$WORK/option.ico" C06020
cat >"$WORK/setup.rc" <<'RC'
1 ICON "setup.ico"
1 VERSIONINFO
FILEVERSION 5,4,3,2
PRODUCTVERSION 5,4,0,0
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904B0"
    BEGIN
      VALUE "CompanyName", "Acme Ltd"
      VALUE "FileDescription", "Acme Writer Setup"
      VALUE "FileVersion", "5.4.3.2"
      VALUE "LegalCopyright", "Copyright 2026 Acme Ltd"
      VALUE "OriginalFilename", "Setup.exe"
      VALUE "ProductName", "Acme Writer"
      VALUE "ProductVersion", "5.4"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x409, 1200
  END
END
RC
(cd "$WORK" && "$WINDRES" setup.rc -O coff -o setup.res.o)
"$CC" -O2 -mwindows -static -s "$HERE/windows_setup_probe.c" "$WORK/setup.res.o" \
  -o "$WORK/product/Setup.exe"
"$CC" -O2 -municode -static -s "$HERE/windows_version_probe.c" -lversion -lshell32 \
  -o "$WORK/version-probe.exe"
"$CC" -O2 -static -s "$HERE/windows_answer_box.c" -o "$WORK/answer-box.exe"
"$CC" -O2 -static -s "$HERE/windows_hold_box.c" -o "$WORK/hold-box.exe"
printf 'Read me first.\r\n' >"$WORK/product/readme.txt"
head -c 300000 /dev/urandom >"$WORK/product/data/noise.bin"

echo "== 1. the identity from Setup.exe"
"$TAVOPACK" installer "$WORK/product" -o "$WORK/auto.exe" --target "$TARGET" --stub-dir "$STUBS" \
  --first Setup.exe -q
"$TAVOPACK" installer "$WORK/product" -o "$WORK/auto-again.exe" --target "$TARGET" \
  --stub-dir "$STUBS" --first Setup.exe -q
cmp -s "$WORK/auto.exe" "$WORK/auto-again.exe" || fail "the same folder gave two different installers"
"$TAVOPACK" list "$WORK/auto.exe" >"$WORK/list.txt"
for expected in "ProductName      Acme Writer" "CompanyName      Acme Ltd" "file version     5.4.3.2" \
  "FileDescription  Acme Writer Installer" "icon             16x16 32-bit, 48x48 PNG, 256x256 PNG" \
  "window (English): Preparing Acme Writer Installation" \
  "window (German): Bereite Acme Writer Installation vor" \
  "messages (English): Acme Writer Installer"; do
  grep -qF "$expected" "$WORK/list.txt" || fail "tavopack list lacks [$expected]: $(cat "$WORK/list.txt")"
done

prepare_prefix
# No window manager runs here: Wine draws the windows' frames and captions,
# with its own fonts, so that the screenshot shows them.
"$WINE" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 ||
  fail "cannot set up Wine's window frames"
"$WINESERVER" -w
if [ -d /usr/share/wine/fonts ]; then cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"; fi
# Reads the version information of the program $1 into $WORK/version.txt.
read_version() {
  rm -f "$WORK/version.txt"
  "$TARGET_WINE" "$WORK/version-probe.exe" "$(windows_path "$1")" "$(windows_path "$WORK/version.txt")" \
    >/dev/null 2>&1 || fail "the version probe found no version information in $(basename "$1")"
  tr -d '\r' <"$WORK/version.txt" >"$WORK/version.lf"
}
# Checks that $WORK/version.txt holds each line given.
expect_version() {
  for line in "$@"; do
    grep -qxF "$line" "$WORK/version.lf" || fail "version information lacks [$line]: $(cat "$WORK/version.lf")"
  done
}
read_version "$WORK/auto.exe"
expect_version "fixed 5.4.3.2 5.4.0.0" "ProductName=Acme Writer" "CompanyName=Acme Ltd" \
  "ProductVersion=5.4" "FileVersion=5.4.3.2" "LegalCopyright=Copyright 2026 Acme Ltd" \
  "FileDescription=Acme Writer Installer" "icons 1"
run_installer "$WORK/auto.exe"
check_probe_record "$work"
echo "   $(check_intact "$work") files intact; GetFileVersionInfoW reads Setup.exe's identity"

echo "== 2. the product's name in the window's and the box's captions"
make_damaged_installer "$WORK/product" "$WORK/damaged.exe" "$STUBS" "$TAVOPACK" 14
run_installer_with_box "$WORK/damaged.exe" "Acme Writer Installer"
# The report: the box's text (three lines), then its window's caption.
tr -d '\r' <"$WORK/box.txt" | grep -qxF "Preparing Acme Writer Installation" ||
  fail "the box's window is not captioned with the product's name: [$(cat "$WORK/box.txt")]"
"$WINESERVER" -w
# The screenshot: both windows held on the screen.
rm -f "$WORK/rects.txt" "$WORK/go"
"$TARGET_WINE" "$WORK/hold-box.exe" "Acme Writer Installer" "$(windows_path "$WORK/rects.txt")" \
  "$(windows_path "$WORK/go")" 120 >/dev/null 2>&1 &
holder=$!
(cd "$WORK" && timeout 300 "$TARGET_WINE" "$WORK/damaged.exe") >/dev/null 2>&1 &
installer=$!
wait_for_file "$WORK/rects.txt" 120 || { touch "$WORK/go"; fail "no box to take a picture of"; }
xwd -root -silent -out "$WORK/screen.xwd"
touch "$WORK/go"
# shellcheck disable=SC2046
set -- $(tr -d '\r' <"$WORK/rects.txt")
[ $# -eq 8 ] || fail "the box helper's report is malformed"
left=$(($5 < $1 ? $5 : $1))
top=$(($6 < $2 ? $6 : $2))
right=$(($7 > $3 ? $7 : $3))
bottom=$(($8 > $4 ? $8 : $4))
python3 "$HERE/xwd_to_png.py" "$WORK/screen.xwd" "$WORK/identity.png" "$left" "$top" "$right" "$bottom"
if [ -n "$PICTURE" ]; then
  mkdir -p "$(dirname "$PICTURE")"
  cp "$WORK/identity.png" "$PICTURE" && echo "   saved $PICTURE"
fi
wait "$holder" || fail "the box helper failed"
wait "$installer" || true
"$WINESERVER" -w
echo "   the box is titled \"Acme Writer Installer\", its window \"Preparing Acme Writer Installation\""

echo "== 3. the identity from the options, then signed"
"$TAVOPACK" installer "$WORK/product" -o "$WORK/options.exe" --target "$TARGET" --stub-dir "$STUBS" \
  --first Setup.exe -q --icon "$WORK/option.ico" --product-name "Brücke Studio" \
  --version-info "CompanyName=Brücke GmbH" --version-info "Comments=built by tavopack" \
  --file-version 7.0.1.12
read_version "$WORK/options.exe"
expect_version "fixed 7.0.1.12 5.4.0.0" "ProductName=Brücke Studio" "CompanyName=Brücke GmbH" \
  "FileVersion=7.0.1.12" "FileDescription=Brücke Studio Installer" "icons 1"
"$TAVOPACK" list "$WORK/options.exe" >"$WORK/list.txt"
grep -qF "Comments         built by tavopack" "$WORK/list.txt" || fail "list lacks the Comments text"
sign_and_verify "$WORK/options.exe" "$WORK/signed.exe"
rm -rf "$work"
run_installer "$WORK/signed.exe"
check_probe_record "$work"
echo "   $(check_intact "$work") files intact; the options' identity shows; signed, it verifies"

echo "== 4. wrong options are refused before anything is written"
printf 'not an icon' >"$WORK/bad.ico"
for case in "--icon $WORK/bad.ico|bad.ico" "--file-version 1.2.x|--file-version" \
  "--version-info NoEquals|--version-info"; do
  option=${case%|*}
  named=${case#*|}
  rm -f "$WORK/refused.exe"
  # shellcheck disable=SC2086
  if "$TAVOPACK" installer "$WORK/product" -o "$WORK/refused.exe" --target "$TARGET" \
    --stub-dir "$STUBS" -q $option 2>"$WORK/refused.txt"; then
    fail "tavopack accepted $option"
  fi
  grep -qF -- "$named" "$WORK/refused.txt" || fail "the message for $option does not name it: $(cat "$WORK/refused.txt")"
  [ ! -e "$WORK/refused.exe" ] || fail "an installer was written despite $option"
done
echo "   each refused with a message naming it"
echo "PASS"
