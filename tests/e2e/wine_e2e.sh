#!/bin/sh
# End-to-end run of real win32 or win64 installers under Wine on a virtual X
# display.
#
# Usage: wine_e2e.sh TAVOPACK STUB_DIR
#   TAVOPACK  the host's tavopack program
#   STUB_DIR  the folder of a finished stub, stub.exe, for win32 or win64;
#             the test runs for that target
#
# Builds a product folder whose Setup.exe is a small probe that records its
# command line and current folder, makes installers from it and checks:
#   1. a full extraction: the leftovers of an earlier run (a file, a folder
#      with a file) are removed, every file lands intact in <temp>\Tavo.50\
#      and the probe is started there with the quoted command line;
#   2. an update package for a product that is not installed: the work folder
#      is emptied first, only the entries up to setup.exe are written, and
#      the probe is still started;
#   3. a damaged payload: the data-error box, owned by the progress dialog
#      (whose title and folder line are read while the box is up), comes up,
#      nothing is started and only intact files are on disk;
#   4. the same for a German user: the box and the dialog in German;
#   5. the stub without a payload section, and installers whose record does
#      not fill its section exactly (its packed size one too many or far
#      beyond the image, the section's size one short, or no file data in
#      it): the same data-error box, nothing written, nothing started;
#   6. the update package with an installed product (a program with a
#      version resource, registered under App Paths in the registry view of
#      the target's bitness): inside the bounds of
#      Setup.cfg every file is written; outside them, or with a product name
#      that differs, only the entries up to setup.exe; the probe is started
#      each time; one more time with the program in a folder whose name has
#      letters beyond ASCII, some of them outside the ANSI code page;
#   7. file names beyond ASCII (Übersicht.txt, Größe\Maße.txt): stored in
#      the ANSI code page by tavopack, written under exactly those names;
#   8. a temporary folder whose name the ANSI code page cannot express
#      (Greek letters): every file is written below it and the probe is
#      started there, with that folder in its command line;
#   9. a damaged payload there: the dialog's folder line names it truly;
#  10. a temporary folder that fits Windows' limit but whose UTF-8 form does
#      not fit the stub's work-folder buffer: the stub falls back to \temp\
#      on the current drive.
# Every installer ends with exit code 0. Exits 77 (skipped) when Wine, Xvfb,
# the cross compiler, objdump or the stub is missing. TAVO_E2E_KEEP=1 keeps the
# scratch folder for a look afterwards.
set -eu

TAVOPACK=${1:?usage: wine_e2e.sh TAVOPACK STUB_DIR}
STUBS=${2:?usage: wine_e2e.sh TAVOPACK STUB_DIR}
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/wine_common.sh"
start_wine_work tavo-wine-e2e

echo "== building the product folder"
mkdir -p "$WORK/product/data/sub/deep" "$WORK/product/data/two words"
build_setup_recorder "$CC" "$HERE/windows_setup_probe.c" "$WORK/product/Setup.exe"
"$CC" -O2 -static -s "$HERE/windows_answer_box.c" -o "$WORK/answer-box.exe"
cat >"$WORK/product/Setup.cfg" <<'CFG'
# An update for an installed product of version 1.0 up to 1.9.
VERSION_LO 01000000
VERSION_HI 0109FFFF
PRODUCT_NAME "Tavo Demo"
PRODUCT_TITLE "Tavo Demo 2.0"
CFG
printf 'Read me first.\r\n' >"$WORK/product/readme.txt"
: >"$WORK/product/data/empty.txt"
printf 'deep inside\n' >"$WORK/product/data/sub/deep/notes.txt"
printf 'a name with a space\n' >"$WORK/product/data/two words/file one.txt"
# More than the 1 MiB window, part text, part noise.
awk 'BEGIN { srand(7); for (i = 0; i < 90000; i++) printf "%08x line %d\n", int(rand() * 4294967296), i % 977 }' \
  >"$WORK/product/data/big.bin"
head -c 300000 /dev/urandom >>"$WORK/product/data/big.bin"
[ "$(wc -c <"$WORK/product/data/big.bin")" -gt 1048576 ] || fail "big.bin is too small"
product_files=$(cd "$WORK/product" && find . -type f | wc -l)
# Names beyond ASCII that code page 1252, Wine's ANSI code page here, holds.
mkdir -p "$WORK/names/Größe"
cp "$WORK/product/Setup.exe" "$WORK/names/Setup.exe"
printf 'overview\r\n' >"$WORK/names/Übersicht.txt"
printf 'sizes\r\n' >"$WORK/names/Größe/Maße.txt"

echo "== building the installers"
"$TAVOPACK" installer "$WORK/product" -o "$WORK/full.exe" --target "$TARGET" \
  --stub-dir "$STUBS" --first Setup.exe -q
"$TAVOPACK" installer "$WORK/product" -o "$WORK/update.exe" --target "$TARGET" \
  --stub-dir "$STUBS" --first Setup.cfg --first Setup.exe -q
"$TAVOPACK" installer "$WORK/product" -o "$WORK/again.exe" --target "$TARGET" \
  --stub-dir "$STUBS" --first Setup.exe -q
cmp -s "$WORK/full.exe" "$WORK/again.exe" || fail "the same folder gave two different installers"
"$TAVOPACK" installer "$WORK/names" -o "$WORK/names.exe" --target "$TARGET" \
  --stub-dir "$STUBS" --first Setup.exe -q

# The damaged installer has one byte of its packed stream flipped three
# quarters of the way in.
make_damaged_installer "$WORK/product" "$WORK/damaged.exe" "$STUBS" "$TAVOPACK" 12

# Installers whose record does not fill its section exactly. The record's
# packed size tells the decoder how far to read; only the section's size
# may bound that. The checksum goes stale, which Windows does not check for
# a program.
cp "$STUBS/stub.exe" "$WORK/bare.exe"
find_payload_section "$WORK/full.exe"
packed_size=$(read_le "$WORK/full.exe" "$payload_offset" 4)
virtual_size=$(read_le "$WORK/full.exe" $((payload_header + 8)) 4)
while read -r name offset value; do
  cp "$WORK/full.exe" "$WORK/$name.exe"
  write_le32 "$WORK/$name.exe" "$offset" "$value"
done <<CASES
packed-one-more $payload_offset $((packed_size + 1))
packed-far $payload_offset 4294967280
section-one-short $((payload_header + 8)) $((virtual_size - 1))
section-no-data $((payload_header + 16)) 0
CASES

echo "== preparing a fresh Wine prefix"
prepare_prefix

echo "== 1. full extraction over the leftovers of an earlier run"
mkdir -p "$work/old folder/inner"
printf 'stale\n' >"$work/stale.txt"
printf 'stale too\n' >"$work/old folder/inner/stale.bin"
printf 'not the product\n' >"$work/readme.txt"
run_installer "$WORK/full.exe"
check_probe_record "$work"
[ ! -e "$work/stale.txt" ] && [ ! -e "$work/old folder" ] ||
  fail "the leftovers of the earlier run were not removed"
written=$(check_intact "$work")
[ "$written" -eq "$product_files" ] || fail "$written of $product_files files written"
"$WINESERVER" -w

echo "== 2. update package without an installed product"
run_installer "$WORK/update.exe"
check_probe_record "$work"
written=$(check_intact "$work")
[ "$written" -eq 2 ] || fail "expected only Setup.cfg and Setup.exe, found $written files"
[ ! -e "$work/data" ] || fail "the earlier run's folders were not removed"
"$WINESERVER" -w

# Runs the damaged installer in the current locale and checks the box that
# it shows and the dialog that owns it, in the language $1.
check_damaged_run() {
  rm -f "$work/setup-ran.txt"
  box_texts "$1"
  run_installer_with_box "$WORK/damaged.exe"
  "$WINESERVER" -w
  expect_box "$text_data_error"
  [ ! -e "$work/setup-ran.txt" ] || fail "Setup.exe was started after a data error"
  written=$(check_intact "$work")
  [ "$written" -ge 1 ] && [ "$written" -lt "$product_files" ] ||
    fail "expected some but not all files before the damage, found $written"
}

echo "== 3. damaged payload"
check_damaged_run en

if make_german_locale "$WORK/locales"; then
  echo "== 4. damaged payload, German user"
  (
    export LOCPATH="$WORK/locales" LC_ALL=de_DE.UTF-8
    check_damaged_run de
  )
else
  echo "== 4. skipped: no German locale can be made here"
fi

echo "== 5. no payload section, and records that do not fit their section"
box_texts en
for name in bare packed-one-more packed-far section-one-short section-no-data; do
  printf '   %s: ' "$name"
  mkdir -p "$work"
  printf 'stale\n' >"$work/stale.txt"
  run_installer_with_box "$WORK/$name.exe"
  "$WINESERVER" -w
  expect_box "$text_data_error"
  [ -z "$(find "$work" -type f)" ] || fail "$name.exe wrote files: $(cd "$work" && find . -type f)"
  echo "the data-error box, nothing written or started"
done

echo "== 6. update package with an installed product"
# Setup.cfg asks for version 1.0 up to 1.9 and the product name "Tavo Demo";
# the name must match with its case. The program lies in C:\FOLDER.
while IFS='|' read -r program_folder version name expected; do
  printf '   installed %s "%s" in %s: ' "$version" "$name" "$program_folder"
  # The installed product's program: the setup probe with that version and name.
  mkdir -p "$WINEPREFIX/drive_c/$program_folder"
  build_versioned_program "$HERE/windows_setup_probe.c" "$version" "$name" \
    "$WINEPREFIX/drive_c/$program_folder/tavo.exe"
  register_installed_program "C:\\$program_folder\\tavo.exe"
  run_installer "$WORK/update.exe"
  check_probe_record "$work"
  written=$(check_intact "$work")
  case $expected in
    all) [ "$written" -eq "$product_files" ] ||
           fail "an eligible update wrote $written of $product_files files" ;;
    stop) [ "$written" -eq 2 ] && [ ! -e "$work/data" ] ||
            fail "an update that does not apply wrote $written files, not only Setup.cfg and Setup.exe" ;;
  esac
  echo "$written files written, Setup.exe started"
  "$WINESERVER" -w
done <<'CASES'
prog|1,5,0,0|Tavo Demo|all
prog|1,9,255,255|Tavo Demo|all
prog|2,0,0,0|Tavo Demo|stop
prog|1,0,0,0|Tavo demo|stop
Tävo Ωμέγα|1,5,0,0|Tavo Demo|all
CASES

echo "== 7. file names beyond ASCII"
run_installer "$WORK/names.exe"
check_probe_record "$work"
(cd "$work" && find . -type f ! -name setup-ran.txt | LC_ALL=C sort) >"$WORK/names-found.txt"
(cd "$WORK/names" && find . -type f | LC_ALL=C sort) >"$WORK/names-expected.txt"
cmp -s "$WORK/names-found.txt" "$WORK/names-expected.txt" ||
  fail "names: got [$(cat "$WORK/names-found.txt")], expected [$(cat "$WORK/names-expected.txt")]"
written=$(check_intact "$work" "$WORK/names")
echo "   $written files written under their own names"
"$WINESERVER" -w

echo "== 8. a temporary folder beyond the ANSI code page"
use_temp_folder "$temp/Δοκιμή φάκελος"
run_installer "$WORK/full.exe"
check_probe_record "$work"
written=$(check_intact "$work")
[ "$written" -eq "$product_files" ] || fail "$written of $product_files files written"
printf '   every file written below %s, Setup.exe started there\n' "$work_windows"
"$WINESERVER" -w

echo "== 9. damaged payload, the same temporary folder"
check_damaged_run en

echo "== 10. a temporary folder too long for the work folder in UTF-8"
# 40 Greek letters take 80 bytes: four such levels stay well within
# Windows' limit of 260 characters, but not within the 256 bytes of the
# stub's buffer.
level=$(printf 'αβγδεζηθικ%.0s' 1 2 3 4)
long_temp="$temp/$level/$level/$level/$level"
use_temp_folder "$long_temp"
# The stub needs room behind the folder for "Tavo.50\" and a terminator.
long_windows="$(windows_path "$long_temp")\\"
[ "$(printf '%s' "$long_windows" | wc -m)" -lt 246 ] ||
  fail "the long temporary folder is too long"
[ "$(printf '%s' "$long_windows" | wc -c)" -ge 247 ] ||
  fail "the long temporary folder is too short"
# Run from drive C:, where \temp\ is C:\temp\.
work="$WINEPREFIX/drive_c/temp/Tavo.50"
work_windows='\temp\Tavo.50\'
run_installer "$WORK/full.exe" "$WINEPREFIX/drive_c"
check_probe_record "$work" 'C:\temp\Tavo.50\'
written=$(check_intact "$work")
[ "$written" -eq "$product_files" ] || fail "$written of $product_files files written"
[ -z "$(ls -A "$long_temp")" ] || fail "something was written below the long temporary folder"
printf '   every file written below %s\n' 'C:\temp\Tavo.50\'
"$WINESERVER" -w

echo "PASS"
