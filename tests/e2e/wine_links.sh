#!/bin/sh
# Under Wine: links in the work folder <temp>\Tavo.50\, left by an earlier
# setup program or planted there, never make the installer delete the files
# they lead to; the installation still works.
#
# Usage: wine_links.sh TAVOPACK STUB_DIR
#   TAVOPACK  the host's tavopack program
#   STUB_DIR  the folder of a finished stub, stub.exe, for win32 or win64;
#             the test runs for that target
#
# The links are Unix symbolic links to folders outside the work folder, each
# holding files. Two runs of one installer:
#   1. inside  Tavo.50 is a real folder with a stale file, a link at its top
#              and one two folders down;
#   2. itself  Tavo.50 is itself a link.
# Each run must leave every file behind the links as it was, remove the
# stale file, write every file of the product and start Setup.exe.
#
# What Wine 8.0 shows, and what it cannot: it reports a symbolic link to a
# folder as a reparse point with the directory bit (0x410) in both
# FindFirstFileW and GetFileAttributesW, so the installer sees these links
# as links, and one that entered them would empty the folders behind them
# (which this test catches). But Wine's RemoveDirectoryW acts on the link's
# target, not on the link: it fails while the target holds files and
# removes the target when it is empty, the link staying. So whether the
# link itself goes, as on Windows, cannot be seen here: a link that stays is
# accepted (and reported), and in run 2 the files are then written through
# it. A link to a file Wine reports as a plain file, and its DeleteFileW
# deletes the target file, not the link, so links to files are left out.
# Junctions and Windows symbolic links cannot be made inside Wine 8.0
# (CreateSymbolicLinkW reports success and makes nothing; mklink /j fails);
# the host tests cover those kinds through the host's model of them.
# Exits 77 (skipped) when Wine, Xvfb, the cross compiler, objdump or the
# stub is missing. TAVO_E2E_KEEP=1 keeps the scratch folder for a look afterwards.
set -eu

TAVOPACK=${1:?usage: wine_links.sh TAVOPACK STUB_DIR}
STUBS=${2:?usage: wine_links.sh TAVOPACK STUB_DIR}
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/wine_common.sh"
start_wine_work tavo-wine-links

echo "== building the product folder and the installer"
mkdir -p "$WORK/product/data"
build_setup_recorder "$CC" "$HERE/windows_setup_probe.c" "$WORK/product/Setup.exe"
printf 'Read me first.\r\n' >"$WORK/product/readme.txt"
printf 'a small file\n' >"$WORK/product/data/small.txt"
"$TAVOPACK" installer "$WORK/product" -o "$WORK/links.exe" --target "$TARGET" \
  --stub-dir "$STUBS" --first Setup.exe -q

echo "== preparing a fresh Wine prefix"
prepare_prefix

# Folders outside the work folder with files the links lead to; kept.list
# names every one of them, each holding its own name.
outside="$WORK/outside"
mkdir -p "$outside/top/inner" "$outside/deep" "$outside/whole/inner"
for f in top/kept.txt top/inner/kept.bin deep/kept.txt whole/kept.txt whole/inner/kept.bin; do
  printf 'kept: %s\n' "$f" >"$outside/$f"
done
(cd "$outside" && find . -type f | sort) >"$WORK/kept.list"

check_outside() {
  while IFS= read -r f; do
    [ -f "$outside/$f" ] || fail "${f#./} behind a link is gone"
    [ "$(cat "$outside/$f")" = "kept: ${f#./}" ] || fail "${f#./} behind a link was changed"
  done <"$WORK/kept.list"
}

# Prints whether the link $1 went, as on Windows, or stayed, as Wine keeps it.
report_link() {
  if [ -L "$1" ]; then
    echo "   the link ${1#"$temp/"} stays (Wine's RemoveDirectoryW does not remove links)"
  elif [ -e "$1" ] && [ ! -d "$1" ]; then
    fail "${1#"$temp/"} is neither the link nor a folder"
  else
    echo "   the link ${1#"$temp/"} is gone"
  fi
}

# Every file of the product in the work folder, and Setup.exe started there.
check_installed() {
  wait_for_file "$work/setup-ran.txt" 120 || fail "Setup.exe was not started"
  "$WINESERVER" -w
  check_probe_record "$work"
  for f in Setup.exe readme.txt data/small.txt; do
    cmp -s "$work/$f" "$WORK/product/$f" || fail "$f was not installed"
  done
}

echo "== 1. links inside the work folder"
mkdir -p "$work/sub/deeper"
printf 'stale\n' >"$work/stale.txt"
ln -s "$outside/top" "$work/linked"
ln -s "$outside/deep" "$work/sub/deeper/linked"
run_installer "$WORK/links.exe"
check_installed
check_outside
[ ! -e "$work/stale.txt" ] || fail "the stale file was not removed"
report_link "$work/linked"
report_link "$work/sub/deeper/linked"

echo "== 2. the work folder itself a link"
"$WINESERVER" -w
rm -rf "$work"
ln -s "$outside/whole" "$work"
run_installer "$WORK/links.exe"
check_installed
check_outside
report_link "$work"

echo "PASS"
