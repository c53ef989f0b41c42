#!/bin/sh
# Under Wine: faults of the machine where the installer must write. Each
# case sets up one fault in the work folder <temp>\Tavo.50\, runs a real
# win32 or win64 installer and checks that the write-error box, owned by the
# progress dialog, names the file's full path between the two quotes, that
# the setup program is not started and that the installer ends with 0.
#
# Usage: wine_faults.sh TAVOPACK STUB_DIR
#   TAVOPACK  the host's tavopack program
#   STUB_DIR  the folder of a finished stub, stub.exe, for win32 or win64;
#             the test runs for that target
#
# A control run without a fault comes first: it must start the setup
# program, which shows that a start would be seen. The cases:
#   folder     a folder stands where readme.txt must go; a read-only file
#              inside keeps it through the clearing of the work folder;
#   blocked    Tavo.50 is a regular file, so the work folder cannot be
#              created: the first entry, Setup.exe, fails;
#   locked     another program holds readme.txt open without sharing;
#   read-only  readme.txt is read-only (for root also made immutable, since
#              Wine run by root would otherwise write through the missing
#              permission bits, which Windows never does; skipped where the
#              file system has no such flag);
#   full       the work folder is a small file system that data\big.bin
#              does not fit on (a size-limited tmpfs; skipped where it
#              cannot be mounted);
#   and the folder case once more for a German user, in German.
# Exits 77 (skipped) when Wine, Xvfb, the cross compiler, objdump or the
# stub is missing. TAVO_E2E_KEEP=1 keeps the scratch folder for a look afterwards.
set -eu

TAVOPACK=${1:?usage: wine_faults.sh TAVOPACK STUB_DIR}
STUBS=${2:?usage: wine_faults.sh TAVOPACK STUB_DIR}
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/wine_common.sh"
start_wine_work tavo-wine-faults

mounted=""
immutable=""
cleanup_extra() {
  if [ -n "$immutable" ]; then chattr -i "$immutable" 2>/dev/null || true; fi
  if [ -n "$mounted" ]; then umount "$mounted" 2>/dev/null || true; fi
}

echo "== building the product folder, the helpers and the installer"
mkdir -p "$WORK/product/data"
build_setup_recorder "$CC" "$HERE/windows_setup_probe.c" "$WORK/product/Setup.exe"
"$CC" -O2 -static -s "$HERE/windows_answer_box.c" -o "$WORK/answer-box.exe"
"$CC" -O2 -mwindows -static -s "$HERE/windows_hold_file.c" -o "$WORK/hold-file.exe"
printf 'Read me first.\r\n' >"$WORK/product/readme.txt"
printf 'a small file\n' >"$WORK/product/data/small.txt"
# Noise does not pack, so the installer stays small only in its header; the
# file is far bigger than the small file system of the last case.
head -c 1500000 /dev/urandom >"$WORK/product/data/big.bin"
"$TAVOPACK" installer "$WORK/product" -o "$WORK/faults.exe" --target "$TARGET" \
  --stub-dir "$STUBS" --first Setup.exe -q

echo "== preparing a fresh Wine prefix"
prepare_prefix
# The probe also records its start outside the work folder, so that a start
# is seen even on a full disk.
started="$WORK/started.txt"
TAVO_PROBE_RECORD=$(windows_path "$started")
export TAVO_PROBE_RECORD

# Empties the work folder of the previous case and its fault.
reset_work() {
  "$WINESERVER" -w
  if [ -n "$immutable" ]; then chattr -i "$immutable"; immutable=""; fi
  if [ -n "$mounted" ]; then umount "$mounted"; mounted=""; fi
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work" "$started"
}

# Runs the installer against the fault $3 set up in the work folder and
# checks the write-error box for the file $1 (relative to the work folder,
# with backslashes) in the language $2, and that nothing was started.
expect_write_error() {
  box_texts "$2"
  run_installer_with_box "$WORK/faults.exe"
  release_fault "$3"
  "$WINESERVER" -w
  expect_box "$text_write_head%s$text_write_tail" "$work_windows$1"
  [ ! -e "$started" ] || fail "Setup.exe was started after a write error"
  [ ! -e "$work/setup-ran.txt" ] || fail "Setup.exe was started after a write error"
}

# Sets up the fault of case $1 in a fresh work folder.
set_up_fault() {
  case $1 in
    folder)
      mkdir -p "$work/readme.txt"
      printf 'kept\n' >"$work/readme.txt/keep.txt"
      chmod 444 "$work/readme.txt/keep.txt" ;;
    blocked)
      mkdir -p "$temp"
      printf 'not a folder\n' >"$work" ;;
    locked)
      mkdir -p "$work"
      printf 'in use\n' >"$work/readme.txt"
      rm -f "$WORK/held" "$WORK/release"
      "$TARGET_WINE" "$WORK/hold-file.exe" "$(windows_path "$work/readme.txt")" \
        "$(windows_path "$WORK/held")" "$(windows_path "$WORK/release")" 300 >/dev/null 2>&1 &
      holder=$!
      wait_for_file "$WORK/held" 60 || fail "the helper could not hold readme.txt" ;;
    read-only)
      mkdir -p "$work"
      printf 'read only\n' >"$work/readme.txt"
      chmod 444 "$work/readme.txt"
      if [ "$(id -u)" -eq 0 ]; then
        chattr +i "$work/readme.txt" 2>/dev/null || return 1
        immutable="$work/readme.txt"
      fi ;;
    full)
      mkdir -p "$work"
      mount -t tmpfs -o size=512k tavo-e2e-full "$work" 2>/dev/null || return 1
      mounted="$work" ;;
  esac
}

# Ends what the fault of case $1 keeps running once the installer is done.
release_fault() {
  if [ "$1" = locked ]; then
    : >"$WORK/release"
    wait "$holder" || fail "the helper that held readme.txt failed"
  fi
}

# Checks what the fault of case $1 left: the fault itself is untouched.
check_fault_kept() {
  case $1 in
    folder)
      [ -d "$work/readme.txt" ] && [ "$(cat "$work/readme.txt/keep.txt")" = kept ] ||
        fail "the folder in the way or its file changed" ;;
    blocked)
      [ -f "$work" ] && [ "$(cat "$work")" = "not a folder" ] ||
        fail "the file in place of the work folder changed" ;;
    locked)
      [ "$(cat "$work/readme.txt")" = "in use" ] || fail "the locked file changed" ;;
    read-only)
      [ "$(cat "$work/readme.txt")" = "read only" ] || fail "the read-only file changed" ;;
    full)
      [ -f "$work/Setup.exe" ] || fail "nothing was written before the disk filled up" ;;
  esac
}

echo "== control: no fault"
# Shows that a start is seen through the record outside the work folder.
reset_work
run_installer "$WORK/faults.exe"
wait_for_file "$started" 120 || fail "Setup.exe was not started without a fault"
"$WINESERVER" -w
cmp -s "$work/data/big.bin" "$WORK/product/data/big.bin" || fail "big.bin was not written intact"
echo "   every file written, Setup.exe started"

while read -r fault file language; do
  echo "== $fault ($language)"
  reset_work
  if ! set_up_fault "$fault"; then
    echo "   SKIP: the $fault case cannot be set up here"
    continue
  fi
  if [ "$language" = de ]; then
    if ! make_german_locale "$WORK/locales"; then
      echo "   SKIP: no German locale can be made here"
      continue
    fi
    (
      export LOCPATH="$WORK/locales" LC_ALL=de_DE.UTF-8
      expect_write_error "$file" de "$fault"
    )
  else
    expect_write_error "$file" en "$fault"
  fi
  check_fault_kept "$fault"
  printf '   the box named %s; nothing was started\n' "$file"
done <<'CASES'
folder readme.txt en
blocked Setup.exe en
locked readme.txt en
read-only readme.txt en
full data\big.bin en
folder readme.txt de
CASES
reset_work

echo "PASS"
