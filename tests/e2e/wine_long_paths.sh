#!/bin/sh
# Under Wine: a win32 or win64 installer whose temporary folder lies about 210
# characters deep, with product files about 230 characters below the work
# folder, so that every file's path is well beyond Windows' 260 characters.
#
# Usage: wine_long_paths.sh TAVOPACK STUB_DIR
#   TAVOPACK  the host's tavopack program
#   STUB_DIR  the folder of a finished stub, stub.exe, for win32 or win64;
#             the test runs for that target
#
# Leftovers of an earlier run lie in the work folder at such depths too (one
# file without an extension, since the folder is listed with "*.*"). One run
# must remove them, write every file intact and start Setup.exe there.
#
# The stub hands every path to the file system in the extended "\\?\" form,
# which takes paths up to 32,767 characters. Wine keeps no 260-character
# limit, so this run shows that those paths work end to end (creating
# files and folders, listing, deleting and removing them), not that they
# were needed: the unit test LongPath.* covers the prefixes and the buffers'
# edges on the host.
# Exits 77 (skipped) when Wine, Xvfb, the cross compiler, objdump or the stub
# is missing. TAVO_E2E_KEEP=1 keeps the scratch folder for a look afterwards.
set -eu

TAVOPACK=${1:?usage: wine_long_paths.sh TAVOPACK STUB_DIR}
STUBS=${2:?usage: wine_long_paths.sh TAVOPACK STUB_DIR}
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/wine_common.sh"
start_wine_work tavo-wine-long

# Appends folder levels of 50 characters to the relative path $1 until it is
# longer than $2 characters; prints it.
deep_path() {
  path=$1
  level=1
  while [ "${#path}" -le "$2" ]; do
    path="$path/level-$level-of-a-folder-tree-deeper-than-windows-wants"
    level=$((level + 1))
  done
  printf '%s' "$path"
}

echo "== building the product folder and the installer"
mkdir -p "$WORK/product"
build_setup_recorder "$CC" "$HERE/windows_setup_probe.c" "$WORK/product/Setup.exe"
# Names of about 230 characters below the work folder.
deep=$(deep_path data 190)
mkdir -p "$WORK/product/$deep"
printf 'deep inside\r\n' >"$WORK/product/$deep/notes-at-the-bottom.txt"
head -c 150000 /dev/urandom >"$WORK/product/$deep/more-than-one-piece.bin"
printf 'readme\r\n' >"$WORK/product/$deep/README"
product_files=$(cd "$WORK/product" && find . -type f | wc -l)
"$TAVOPACK" installer "$WORK/product" -o "$WORK/long.exe" --target "$TARGET" \
  --stub-dir "$STUBS" --first Setup.exe -q

echo "== preparing a fresh Wine prefix with a deep temporary folder"
prepare_prefix
use_temp_folder "$WINEPREFIX/drive_c/$(deep_path Temp 190)"
longest=$(windows_path "$work/$deep/notes-at-the-bottom.txt" | wc -c)
[ "$longest" -gt 400 ] || fail "the deepest file's path has only $longest characters"
echo "   temporary folder of $(windows_path "$temp" | wc -c) characters, deepest file $longest"

# Leftovers as deep as the product's files, which the run must clear.
mkdir -p "$work/old/$deep/empty"
printf 'old\r\n' >"$work/old/$deep/old.txt"
printf 'old\r\n' >"$work/old/$deep/LEFTOVER"

echo "== the installer"
run_installer "$WORK/long.exe"
check_probe_record "$work"
[ ! -e "$work/old" ] || fail "the leftovers were not cleared: $(cd "$work" && find old | tail -n 3)"
written=$(check_intact "$work")
[ "$written" -eq "$product_files" ] || fail "$written of $product_files files written"
"$WINESERVER" -w
echo "   leftovers cleared, every file written, Setup.exe started"

echo "PASS"
