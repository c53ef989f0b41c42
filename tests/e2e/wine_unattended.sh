#!/bin/sh
# Under Wine: the installer's choices for unattended installs, made by
# tavopack's --forward-arguments, --wait and --silent-switch.
#
# Usage: wine_unattended.sh TAVOPACK STUB_DIR
#   TAVOPACK  the host's tavopack program
#   STUB_DIR  the folder of a finished stub, stub.exe, for win32 or win64;
#             the test runs for that target
#
# The installers lie in a folder whose name has a blank, and a helper starts
# them with an exact command line (a Linux shell's arguments reach a Windows
# program only as Wine quotes them again) and reads their whole 32-bit exit
# code (the shell gets it modulo 256). Setup.exe is the probe, which records
# its command line outside the work folder too, sleeps, marks its end in a
# file and exits with a chosen code. Every run but the last is watched for
# visible windows. The cases, one installer run each:
#   1. silent, with --forward-arguments --wait and two silent switches, run
#      with the second in other letter case among arguments with blanks,
#      quotes, an empty argument, a letter beyond ASCII and two blanks in a
#      row: Setup.exe's command line is its quoted path, one blank and the
#      installer's arguments exactly as they stood after its own path and
#      the blanks behind it; the installer ends after Setup.exe with its
#      exit code (3010); the work folder is gone; no window appeared;
#   2. the same installer with arguments that only look like a silent
#      switch, and letters outside the ANSI code page: the progress window
#      is seen (so the watch of case 1 would have seen it), the arguments
#      arrive exactly, the exit code keeps all 32 bits (0x80070643), the
#      work folder is gone;
#   3. a damaged installer built with --silent-switch /S --wait, run with
#      /S: it ends with 91 within a minute, without a window or box, and
#      nothing was started;
#   4. an installer built without these options, run with arguments:
#      Setup.exe gets its quoted path alone, and the installer ends with 0
#      while Setup.exe still runs.
# Exits 77 (skipped) when Wine, Xvfb, xdotool, the cross compiler, objdump or
# the stub is missing. TAVO_E2E_KEEP=1 keeps the scratch folder for a look
# afterwards.
set -eu

TAVOPACK=${1:?usage: wine_unattended.sh TAVOPACK STUB_DIR}
STUBS=${2:?usage: wine_unattended.sh TAVOPACK STUB_DIR}
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/wine_common.sh"
command -v xdotool >/dev/null 2>&1 || skip "no xdotool"
"$TAVOPACK" installer --help | grep -q -- '--silent-switch' ||
  fail "$TAVOPACK installer has no --silent-switch"
start_wine_work tavo-wine-unattended

echo "== building the product folder, the helper and the installers"
mkdir -p "$WORK/product/data" "$WORK/my downloads"
build_setup_recorder "$CC" "$HERE/windows_setup_probe.c" "$WORK/product/Setup.exe"
"$CC" -O2 -static -s -municode "$HERE/windows_run_exact.c" -o "$WORK/run-exact.exe"
printf 'Read me first.\r\n' >"$WORK/product/readme.txt"
head -c 1000000 /dev/urandom >"$WORK/product/data/noise.bin"
installers="$WORK/my downloads"
pack() {
  out=$1
  shift
  "$TAVOPACK" installer "$WORK/product" -o "$installers/$out" --target "$TARGET" \
    --stub-dir "$STUBS" --first Setup.exe -q "$@" || fail "tavopack could not make $out"
}
pack unattended.exe --forward-arguments --wait --silent-switch /quiet --silent-switch /S
pack plain.exe
# make_damaged_installer builds with fixed options; this packer adds the choices.
cat >"$WORK/tavopack-silent-wait" <<WRAPPER
#!/bin/sh
exec "$TAVOPACK" "\$@" --silent-switch /S --wait
WRAPPER
chmod +x "$WORK/tavopack-silent-wait"
make_damaged_installer "$WORK/product" "$installers/damaged.exe" "$STUBS" \
  "$WORK/tavopack-silent-wait" 12

echo "== preparing a fresh Wine prefix"
prepare_prefix

# Runs the installer $1 (a name in $installers) through the helper with the
# command-line tail $2 (what follows its quoted path, as it is) within $3
# seconds, the probe sleeping $4 ms and exiting with $5; the probe's record
# goes to $WORK/$1.record, its end mark to $WORK/$1.ended. With $6 = watch,
# the visible windows' names are collected meanwhile into $WORK/$1.windows.
# Sets code to the installer's exit code.
run_exact() {
  rm -f "$WORK/$1.code" "$WORK/$1.record" "$WORK/$1.ended" "$WORK/$1.windows" "$WORK/watch-stop"
  printf '%s' "$2" >"$WORK/$1.tail"
  TAVO_PROBE_RECORD=$(windows_path "$WORK/$1.record")
  TAVO_PROBE_ENDED=$(windows_path "$WORK/$1.ended")
  TAVO_PROBE_SLEEP_MS=$4
  TAVO_PROBE_EXIT_CODE=$5
  export TAVO_PROBE_RECORD TAVO_PROBE_ENDED TAVO_PROBE_SLEEP_MS TAVO_PROBE_EXIT_CODE
  if [ "${6:-}" = watch ]; then
    (while [ ! -e "$WORK/watch-stop" ]; do
      xdotool search --onlyvisible --name . getwindowname %@ 2>/dev/null || true
      sleep 0.1
    done) >"$WORK/$1.windows" &
    watcher=$!
  fi
  status=0
  (cd "$WORK" && WINEDEBUG=-all,err+all timeout "$3" "$TARGET_WINE" "$WORK/run-exact.exe" \
    "$(windows_path "$WORK/$1.code")" "$(windows_path "$installers/$1")" \
    "$(windows_path "$WORK/$1.tail")") </dev/null >"$WORK/wine-output.txt" 2>&1 || status=$?
  if [ "${6:-}" = watch ]; then
    : >"$WORK/watch-stop"
    wait "$watcher"
  fi
  [ "$status" -eq 0 ] && [ -s "$WORK/$1.code" ] ||
    fail "$1 did not end within $3 s, or the helper failed ($status); windows seen:" \
      "[$(sort -u "$WORK/$1.windows" 2>/dev/null | tr '\n' '|')]; Wine printed:" \
      "[$(tail -n 20 "$WORK/wine-output.txt")]"
  code=$(tr -d '\r\n' <"$WORK/$1.code")
}

# Checks the probe's command line in the record $1: its quoted path in the
# work folder, then, unless $2 is empty, one blank and $2.
expect_command_line() {
  [ -f "$1" ] || fail "Setup.exe was not started"
  expected="\"${work_windows}Setup.exe\"${2:+ $2}"
  command_line=$(sed -n 1p "$1" | tr -d '\r')
  [ "$command_line" = "$expected" ] ||
    fail "Setup.exe's command line: got [$command_line], expected [$expected]"
}

# Checks the windows seen during the run of $1: none, or (with $2 = seen)
# the progress window among them.
expect_windows() {
  seen=$(sort -u "$WORK/$1.windows" | tr '\n' '|')
  case $2 in
    none) [ -z "$seen" ] || fail "$1 showed windows: [$seen]" ;;
    seen) case "|$seen" in
            *"|Preparing Tavo Installation|"*) ;;
            *) fail "the progress window of $1 was not seen; seen: [$seen]" ;;
          esac ;;
  esac
}

# What follows the installer's quoted path on its command line: in case 1
# two blanks come first, which are not passed on.
silent_tail='  /s  "C:\Program Files\Ä x" --name="a b" ""'
shown_tail=' --dir="C:\Ωμέγα\x y" /Sx --name=/S "/quiet x"'

echo "== 1. silent, arguments forwarded, waited for Setup.exe"
run_exact unattended.exe "$silent_tail" 120 2000 3010 watch
expect_windows unattended.exe none
[ "$code" = 3010 ] || fail "the installer ended with $code, not Setup.exe's 3010"
[ -e "$WORK/unattended.exe.ended" ] || fail "the installer ended before Setup.exe"
expect_command_line "$WORK/unattended.exe.record" "${silent_tail#  }"
[ ! -e "$work" ] || fail "the work folder is still there: [$(cd "$work" && find .)]"
echo "   no window; Setup.exe got the arguments; exit code 3010 after it ended; work folder removed"

echo "== 2. arguments that are no silent switch: the progress window shows"
run_exact unattended.exe "$shown_tail" 120 2000 2147944003 watch
expect_windows unattended.exe seen
[ "$code" = 2147944003 ] || fail "the installer ended with $code, not Setup.exe's 2147944003"
[ -e "$WORK/unattended.exe.ended" ] || fail "the installer ended before Setup.exe"
expect_command_line "$WORK/unattended.exe.record" "${shown_tail# }"
[ ! -e "$work" ] || fail "the work folder is still there: [$(cd "$work" && find .)]"
echo "   the progress window seen; arguments and all 32 bits of the exit code passed on"

echo "== 3. damaged, silent: exit code 91 and nothing else"
run_exact damaged.exe ' /S' 60 0 0 watch
expect_windows damaged.exe none
[ "$code" = 91 ] || fail "the damaged installer ended with $code, not 91"
[ ! -e "$WORK/damaged.exe.record" ] && [ ! -e "$work/setup-ran.txt" ] ||
  fail "Setup.exe was started from a damaged installer"
echo "   no window or box, nothing started, exit code 91"

echo "== 4. without the choices: arguments ignored, no waiting"
run_exact plain.exe ' /S --name="a b"' 120 20000 3010
[ "$code" = 0 ] || fail "the installer without choices ended with $code, not 0"
[ ! -e "$WORK/plain.exe.ended" ] || fail "the installer without choices waited for Setup.exe"
wait_for_file "$WORK/plain.exe.record" 60 || fail "Setup.exe was not started"
expect_command_line "$WORK/plain.exe.record" ""
echo "   Setup.exe got its quoted path alone; exit code 0 while it still ran"

echo "PASS"
