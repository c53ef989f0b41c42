#!/bin/sh
# End-to-end run of real win64 installers under Wine on a virtual X display.
#
# Usage: wine_e2e.sh TAVOPACK KIT_DIR
#   TAVOPACK  the host's tavopack program
#   KIT_DIR   the win64 stub kit (libtavo_stub.a, stub_resources.o, linker.txt)
#
# Builds a product folder whose Setup.exe is a small probe that records its
# command line and current folder, links installers from it and checks:
#   1. a full extraction: every file lands intact in <temp>\Tavo.50\ and the
#      probe is started there with the quoted command line;
#   2. an update package for a product that is not installed: the work folder
#      is emptied first, only the entries up to setup.exe are written, and
#      the probe is still started;
#   3. a damaged payload: the data-error box (owned by the progress dialog)
#      comes up, nothing is started and only intact files are on disk;
#   4. the same for a German user, with the German texts.
# Exits 77 (skipped) when Wine, Xvfb, the cross compiler or the kit is
# missing. TAVO_E2E_KEEP=1 keeps the scratch folder for a look afterwards.
set -eu

TAVOPACK=${1:?usage: wine_e2e.sh TAVOPACK KIT_DIR}
KIT=${2:?usage: wine_e2e.sh TAVOPACK KIT_DIR}
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/wine_common.sh"
start_wine_work tavo-wine-e2e

# Runs an installer; fails unless it ends with 0 within the deadline.
run_installer() {
  status=0
  (cd "$WORK" && timeout 300 "$WINE" "$1") >/dev/null 2>&1 || status=$?
  [ "$status" -eq 0 ] || fail "$(basename "$1") ended with $status"
}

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
"$CC" -O2 -mwindows -static -s "$HERE/windows_setup_probe.c" -o "$WORK/product/Setup.exe"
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

# The damaged installer is linked by hand from the kit, with one byte of the
# packed stream flipped three quarters of the way in.
"$TAVOPACK" pack "$WORK/product" -o "$WORK/payload.bin" --first Setup.exe -q
packed_size=$(od -An -tu4 -N4 "$WORK/payload.bin" | tr -d ' ')
offset=$((8 + packed_size * 3 / 4))
old=$(od -An -tu1 -j"$offset" -N1 "$WORK/payload.bin" | tr -d ' ')
printf "$(printf '\\%03o' $((old ^ 0x55)))" |
  dd of="$WORK/payload.bin" bs=1 seek="$offset" conv=notrunc status=none
cat >"$WORK/payload.s" <<ASM
	.section .rdata,"dr"
	.globl tavo_payload_record
	.balign 4
tavo_payload_record:
	.incbin "$WORK/payload.bin"
ASM
CXX=$(echo "$CC" | sed 's/gcc$/g++/')
"$CC" -c "$WORK/payload.s" -o "$WORK/payload.o"
# shellcheck disable=SC2046
"$CXX" -o "$WORK/damaged.exe" "$WORK/payload.o" "$KIT/stub_resources.o" \
  -Wl,--start-group "$KIT/libtavo_stub.a" -Wl,--end-group $(cat "$KIT/linker.txt")

echo "== preparing a fresh Wine prefix"
timeout 300 "$WINE" wineboot -i >/dev/null 2>&1 || fail "wineboot failed"
"$WINESERVER" -w
temp=$(find "$WINEPREFIX/drive_c/users" -maxdepth 2 -type d -name Temp | head -n 1)
[ -n "$temp" ] || fail "no Temp folder in the prefix"
work="$temp/Tavo.50"
work_windows="C:$(printf '%s' "${work#"$WINEPREFIX/drive_c"}" | tr / '\\')\\"

echo "== 1. full extraction"
run_installer "$WORK/full.exe"
check_probe_record "$work"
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
# it shows against the file $1 (message text, then the owner's title).
check_damaged_run() {
  rm -f "$WORK/box.txt" "$work/setup-ran.txt"
  "$WINE" "$WORK/answer-box.exe" "Tavo! Installer" "$(windows_path "$WORK/box.txt")" 300 \
    >/dev/null 2>&1 &
  answer=$!
  run_installer "$WORK/damaged.exe"
  wait "$answer" || fail "no message box came up"
  cmp -s "$WORK/box.txt" "$1" || fail "message box: got [$(cat "$WORK/box.txt")]"
  "$WINESERVER" -w
  [ ! -e "$work/setup-ran.txt" ] || fail "Setup.exe was started after a data error"
  written=$(check_intact "$work")
  [ "$written" -ge 1 ] && [ "$written" -lt "$product_files" ] ||
    fail "expected some but not all files before the damage, found $written"
}

echo "== 3. damaged payload"
printf '%s\r\n%s\r\n%s\n%s\n' "Error in installationdata!" \
  "The installprogram is corrupted, maybe it was damaged during downloading." \
  "Aborting installation" "Preparing Tavo Installation" >"$WORK/expected-en.txt"
check_damaged_run "$WORK/expected-en.txt"

# The same in German, when a German locale can be made here; the text comes
# in code page 1252 (0xE4 for the a with two dots).
mkdir -p "$WORK/locales"
if localedef -i de_DE -f UTF-8 "$WORK/locales/de_DE.UTF-8" >/dev/null 2>&1 ||
   [ -d "$WORK/locales/de_DE.UTF-8" ]; then
  echo "== 4. damaged payload, German user"
  printf '%s\r\n%s\r\n%s\n%s\n' "Fehler in den Installationsdaten" \
    "Das Installationsprogramm ist defekt, evtl. wurde es beim Transport besch$(printf '\344')digt" \
    "Installation wurde abgebrochen!" "Bereite Tavo Installation vor" >"$WORK/expected-de.txt"
  (
    export LOCPATH="$WORK/locales" LC_ALL=de_DE.UTF-8
    check_damaged_run "$WORK/expected-de.txt"
  )
else
  echo "== 4. skipped: no German locale can be made here"
fi

echo "PASS"
