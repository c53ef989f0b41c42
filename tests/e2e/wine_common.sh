# Shared by the Wine tests; sourced after they set TAVOPACK, STUBS (the
# folder of a finished stub, stub.exe, for win32 or win64) and HERE.
# Checks the tools (a missing one skips the test with 77, or fails it when
# TAVO_REQUIRE_WINDOWS=1, as the project's test command sets), moves the
# test onto a private virtual display and gives it helpers beyond those of
# wine_session.sh, which it brings in. The test runs for the stub's target
# (TARGET): its installers, and the helper programs it compiles with CC
# (the target's compiler), start with TARGET_WINE; 32-bit Windows has no
# 64-bit programs, so a win32 test uses 32-bit helpers throughout.

. "$HERE/wine_session.sh"

skip() {
  if [ "${TAVO_REQUIRE_WINDOWS:-0}" = 1 ]; then echo "FAIL: $*"; exit 1; fi
  echo "SKIP: $*"; exit 77
}
fail() { printf "FAIL: %s\n" "$*" >&2; exit 1; }

# A missing tool skips; once they are all there, a problem fails the test.
session_fail() { skip "$@"; }
session_need_tools "$STUBS"
CC=$TARGET_CC
WINDRES=$TARGET_WINDRES
command -v Xvfb >/dev/null 2>&1 && command -v xvfb-run >/dev/null 2>&1 || skip "no Xvfb/xvfb-run"
command -v "$WINDRES" >/dev/null 2>&1 || skip "no $WINDRES"
session_fail() { fail "$@"; }
[ -x "$TAVOPACK" ] || fail "tavopack not found at $TAVOPACK"

# Everything that talks to Wine runs on a private virtual display.
if [ -z "${TAVO_E2E_ON_XVFB:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" env TAVO_E2E_ON_XVFB=1 sh "$0" "$@"
fi

# Scripts redefine this to undo what they set up beyond the scratch folder
# (mounts, file flags); it runs after every Wine process has been ended and
# before the scratch folder is removed.
cleanup_extra() { :; }

# A scratch folder with a fresh Wine prefix, removed at the end (kept with
# TAVO_E2E_KEEP=1). $1 names it.
start_wine_work() {
  WORK=$(mktemp -d "/tmp/$1.XXXXXX")
  export WINEPREFIX="$WORK/prefix"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="  # no add-on installation prompts
  # English texts from the stub; file names and arguments pass between Linux
  # and Wine as UTF-8 (under plain C they would lose every non-ASCII letter).
  # Wine's ANSI code page stays 1252.
  export LC_ALL=C.UTF-8
  trap wine_cleanup EXIT
  trap 'exit 1' INT TERM
}
wine_cleanup() {
  end_session
  cleanup_extra || true
  if [ -z "${TAVO_E2E_KEEP:-}" ]; then rm -rf "$WORK"; else echo "kept $WORK"; fi
}

# Prepares a fresh prefix in $WINEPREFIX and sets temp (the prefix's
# temporary folder as a Unix path), work (the work folder below it) and
# work_windows (the work folder as the stub names it, with its final
# backslash).
prepare_prefix() {
  new_wine_prefix "$WINEPREFIX"
  temp=$WINE_TEMP
  work="$temp/Tavo.50"
  work_windows="$(windows_path "$work")\\"
}

# Points the Windows user's temporary folder (TEMP and TMP, which every Wine
# program started afterwards sees) at the host folder $1, created here, and
# sets temp, work and work_windows for it.
use_temp_folder() {
  mkdir -p "$1"
  for variable in TEMP TMP; do
    timeout 120 "$WINE" reg add 'HKCU\Environment' /v "$variable" /t REG_SZ \
      /d "$(windows_path "$1")" /f >/dev/null 2>&1 || fail "could not set $variable"
  done
  "$WINESERVER" -w
  temp=$1
  work="$temp/Tavo.50"
  work_windows="$(windows_path "$work")\\"
}

# Registers the installed product's program, the way its own installation
# would (App Paths): C:\prog\tavo.exe, or the Windows path $1. A product for
# the target's Windows registers in the registry view of its bitness: for
# win32, the 32-bit view, which 64-bit Windows keeps apart (WOW6432Node).
# Wine shares this key between the views, so here the check shows that the
# 32-bit view finds the program, not that the 64-bit view would miss it.
register_installed_program() {
  timeout 120 "$WINE" reg add \
    'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\tavo.exe' \
    /ve /d "${1:-C:\prog\tavo.exe}" /f "/reg:${TARGET#win}" >/dev/null 2>&1 ||
    fail "could not register the installed product"
  "$WINESERVER" -w
}

# Runs an installer, from the folder $2 (default $WORK, on drive Z:); fails
# unless it ends with 0, the stub's exit code on every path, within the
# deadline. What Wine printed is shown when it does not.
run_installer() {
  status=0
  (cd "${2:-$WORK}" && WINEDEBUG=-all,err+all timeout 300 "$TARGET_WINE" "$1") </dev/null \
    >"$WORK/wine-output.txt" 2>&1 ||
    status=$?
  [ "$status" -eq 0 ] ||
    fail "$(basename "$1") ended with $status; Wine printed: [$(tail -n 20 "$WORK/wine-output.txt")]"
}

# Runs the installer $1 while the answer-box helper waits for its message
# box, titled $2 (default: the stub's own caption); fails when none comes.
# The box's report is left in $WORK/box.txt.
# A setup program that the installer started may still be running; wait
# for it with "$WINESERVER" -w before looking for its record.
run_installer_with_box() {
  rm -f "$WORK/box.txt"
  "$TARGET_WINE" "$WORK/answer-box.exe" "${2:-Tavo! Installer}" "$(windows_path "$WORK/box.txt")" 300 \
    >/dev/null 2>&1 &
  answer=$!
  run_installer "$1"
  wait "$answer" || fail "no message box titled \"${2:-Tavo! Installer}\" came up"
}

# The texts of the box and the dialog in English or German ($1 en or de);
# sets the variables used by expect_box below. The answer-box helper reports
# in UTF-8, so the German a with two dots is the two bytes \303\244.
box_texts() {
  case $1 in
    en)
      text_data_error="Error in installationdata!\r\nThe installprogram is corrupted, maybe it was damaged during downloading.\r\nAborting installation"
      text_write_head='Error copying the file: "'
      text_write_tail="\"\r\nMaybe the harddisc is full or you haven't got write permission."
      text_caption="Preparing Tavo Installation"
      text_folder_line="Please wait while decompressing installation files to:" ;;
    de)
      text_data_error="Fehler in den Installationsdaten\r\nDas Installationsprogramm ist defekt, evtl. wurde es beim Transport besch\303\244digt\r\nInstallation wurde abgebrochen!"
      text_write_head='Fehler beim Kopieren der Datei: "'
      text_write_tail="\"\r\nEvtl. ist die Festplatte voll oder es sind keine Schreibrechte vorhanden?"
      text_caption="Bereite Tavo Installation vor"
      text_folder_line="Entpacke Tavo-Installationsdateien nach:" ;;
    *) fail "no texts for language $1" ;;
  esac
}

# Checks the box's report against the expected message: $1 is a printf
# format of the message (its escapes are expanded, so \r\n stand for the
# box's line breaks), $2 an argument for it (a path); the report's other
# lines must show the progress dialog that owns the box, in the same
# language, with the work folder on its text's second line.
expect_box() {
  # shellcheck disable=SC2059
  { printf "$1" "${2:-}"; printf '\n%s\n%s\n%s\n' "$text_caption" "$text_folder_line" \
    "$work_windows"; } >"$WORK/expected-box.txt"
  cmp -s "$WORK/box.txt" "$WORK/expected-box.txt" ||
    fail "message box: got [$(cat "$WORK/box.txt")], expected [$(cat "$WORK/expected-box.txt")]"
}

# Checks that every file below folder $1, except setup-ran.txt, equals the
# file of the same name in the product folder $2 (default $WORK/product).
# Prints how many there are.
check_intact() {
  product=${2:-$WORK/product}
  (cd "$1" && find . -type f ! -name setup-ran.txt) >"$WORK/found.txt"
  while IFS= read -r f; do
    [ -f "$product/$f" ] || fail "unexpected file $f in the work folder"
    cmp -s "$1/$f" "$product/$f" || fail "$f differs from the product's file"
  done <"$WORK/found.txt"
  wc -l <"$WORK/found.txt" | tr -d ' '
}

# The setup probe's record (in UTF-8): line 1 its command line, line 2 its
# folder, which must be $2 (default: the work folder as the stub names it).
check_probe_record() {
  record="$1/setup-ran.txt"
  expected_folder=${2:-$work_windows}
  wait_for_file "$record" 120 || fail "Setup.exe was not started"
  expected_command="\"${work_windows}Setup.exe\""
  command_line=$(sed -n 1p "$record" | tr -d '\r')
  folder=$(sed -n 2p "$record" | tr -d '\r')
  [ "$command_line" = "$expected_command" ] ||
    fail "command line: got [$command_line], expected [$expected_command]"
  [ "$folder" = "$expected_folder" ] || [ "$folder\\" = "$expected_folder" ] ||
    fail "current folder: got [$folder], expected [$expected_folder]"
}

# Signs the installer $1 into $2 with a throw-away self-signed code-signing
# certificate ($WORK/signer.pem, made on first use) and fails unless
# "osslsigncode verify", trusting that certificate, reports the signature
# as ok.
sign_and_verify() {
  if [ ! -f "$WORK/signer.pem" ]; then
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Tavo test signer" \
      -addext "basicConstraints=critical,CA:FALSE" -addext "keyUsage=critical,digitalSignature" \
      -addext "extendedKeyUsage=codeSigning" \
      -keyout "$WORK/signer.key" -out "$WORK/signer.pem" >"$WORK/openssl.log" 2>&1 ||
      fail "openssl could not make a certificate: $(cat "$WORK/openssl.log")"
  fi
  osslsigncode sign -certs "$WORK/signer.pem" -key "$WORK/signer.key" -h sha256 \
    -n "Tavo test installer" -in "$1" -out "$2" >"$WORK/sign.log" 2>&1 ||
    fail "osslsigncode sign failed: $(cat "$WORK/sign.log")"
  status=0
  osslsigncode verify -CAfile "$WORK/signer.pem" -in "$2" >"$WORK/verify.log" 2>&1 || status=$?
  [ "$status" -eq 0 ] && grep -q '^Signature verification: ok' "$WORK/verify.log" ||
    fail "the signature does not verify (exit code $status): $(cat "$WORK/verify.log")"
}
