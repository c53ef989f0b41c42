#!/bin/sh
# End-to-end run of real win64 installers under Wine on a virtual X display.
#
# Usage: wine_e2e.sh TAVOPACK KIT_DIR
#   TAVOPACK  the host's tavopack program
#   KIT_DIR   the win64 stub kit (libtavo_stub.a, stub_resources.o, linker.txt)
#
# Builds a product folder whose Setup.exe is a small probe that records its
# command line and current folder, links installers from it and checks:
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
#   5. the update package with an installed product (a program with a
#      version resource, registered under App Paths): inside the bounds of
#      Setup.cfg every file is written; outside them, or with a product name
#      that differs, only the entries up to setup.exe; the probe is started
#      each time.
# Every installer ends with exit code 0. Exits 77 (skipped) when Wine, Xvfb,
# the cross compiler or the kit is missing. TAVO_E2E_KEEP=1 keeps the
# scratch folder for a look afterwards.
set -eu

TAVOPACK=${1:?usage: wine_e2e.sh TAVOPACK KIT_DIR}
KIT=${2:?usage: wine_e2e.sh TAVOPACK KIT_DIR}
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/wine_common.sh"
start_wine_work tavo-wine-e2e

# Checks that every file below folder $1, except setup-ran.txt, equals the
# file of the same name in the product folder. Prints how many there are.
check_intact() {
  (cd "$1" && find . -type f ! -name setup-ran.txt) >"$WORK/found.txt"
  while IFS= read -r f; do
    [ -f "$WORK/product/$f" ] || fail "unexpected file $f in the work folder"
    cmp -s "$1/$f" "$WORK/product/$f" || fail "$f differs from the product's file"
  done <"$WORK/found.txt"
  wc -l <"$WORK/found.txt" | tr -d ' '
}

# The setup probe's record: line 1 its command line, line 2 its folder.
check_probe_record() {
  record="$1/setup-ran.txt"
  wait_for_file "$record" 120 || fail "Setup.exe was not started"
  expected_command="\"${work_windows}Setup.exe\""
  command_line=$(sed -n 1p "$record" | tr -d '\r')
  folder=$(sed -n 2p "$record" | tr -d '\r')
  [ "$command_line" = "$expected_command" ] ||
    fail "command line: got [$command_line], expected [$expected_command]"
  [ "$folder" = "$work_windows" ] || [ "$folder\\" = "$work_windows" ] ||
    fail "current folder: got [$folder], expected [$work_windows]"
}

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

echo "== building the installers"
"$TAVOPACK" installer "$WORK/product" -o "$WORK/full.exe" --target win64 --stub-dir "$KIT" \
  --first Setup.exe -q
"$TAVOPACK" installer "$WORK/product" -o "$WORK/update.exe" --target win64 --stub-dir "$KIT" \
  --first Setup.cfg --first Setup.exe -q
"$TAVOPACK" installer "$WORK/product" -o "$WORK/again.exe" --target win64 --stub-dir "$KIT" \
  --first Setup.exe -q
cmp -s "$WORK/full.exe" "$WORK/again.exe" || fail "the same folder gave two different installers"

# The damaged installer has one byte of its packed stream flipped three
# quarters of the way in.
link_damaged_installer "$WORK/product" "$WORK/damaged.exe" "$KIT" "$TAVOPACK" 12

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

echo "== 5. update package with an installed product"
mkdir -p "$WINEPREFIX/drive_c/prog"
register_installed_program
# Setup.cfg asks for version 1.0 up to 1.9 and the product name "Tavo Demo";
# the name must match with its case.
while IFS='|' read -r version name expected; do
  printf '   installed %s "%s": ' "$version" "$name"
  # The installed product's program: the setup probe with that version and name.
  build_versioned_program "$HERE/windows_setup_probe.c" "$version" "$name" \
    "$WINEPREFIX/drive_c/prog/tavo.exe"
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
1,5,0,0|Tavo Demo|all
1,9,255,255|Tavo Demo|all
2,0,0,0|Tavo Demo|stop
1,0,0,0|Tavo demo|stop
CASES

echo "PASS"
