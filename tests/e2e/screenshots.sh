#!/bin/sh
# Takes pictures of a real win32 or win64 installer under Wine, on a private
# virtual display: the progress dialog and the data-error box in front of it.
#
# Usage: screenshots.sh TAVOPACK STUB_DIR OUT_DIR [en] [de] [192]
#   TAVOPACK  the host's tavopack program
#   STUB_DIR  the folder of a finished stub, stub.exe, for win32 or win64
#   OUT_DIR   where the pictures go (created if missing)
#   en, de    the user languages to picture
#   192       the English dialog once more on a screen of 192 DPI (200 %)
#   (default: all three)
# Writes progress-en.png and data-error-en.png for English, progress-de.png
# for German, progress-en-192dpi.png for the high-DPI screen. When the same
# run takes the English one at 96 DPI, the two are compared
# (check_dpi_shot.py): a window of about twice the size, the meter filled
# as far and only inside its box, the percentage twice as tall. The
# installer is the example product with a bigger file added, with one
# byte of its packed stream flipped: the data error stops the
# extraction part-way, and while its box is up the dialog stays on screen
# with its meter where the damage was found. A small Windows helper moves
# the box below the dialog and reports where both are; the whole screen is
# dumped with xwd and each window cut out into a PNG file.
# Needs Wine (for win32, 32-bit Wine too), Xvfb, the target's MinGW-w64
# compiler and objdump, xwd (x11-apps), python3 and, for German, localedef
# (locales); without one of them it exits with 77, or with 1 when
# TAVO_REQUIRE_WINDOWS=1 (so the tests can tell a missing tool from a
# failure). TAVO_SHOTS_KEEP=1 keeps the scratch folder.
set -eu

usage='usage: screenshots.sh TAVOPACK STUB_DIR OUT_DIR [en] [de] [192]'
TAVOPACK=${1:?$usage}
STUBS=${2:?$usage}
OUT=${3:?$usage}
shift 3
LANGUAGES=${*:-en de 192}
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
. "$HERE/wine_session.sh"

missing_exit=77
[ "${TAVO_REQUIRE_WINDOWS:-0}" != 1 ] || missing_exit=1
session_fail() { printf 'screenshots: %s\n' "$*" >&2; exit "$missing_exit"; }
session_need_tools "$STUBS"
command -v xwd >/dev/null 2>&1 || session_fail "no xwd (Debian package x11-apps)"
command -v python3 >/dev/null 2>&1 || session_fail "no python3"
session_fail() { printf 'screenshots: %s\n' "$*" >&2; exit 1; }
[ -x "$TAVOPACK" ] || session_fail "tavopack not found at $TAVOPACK"
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)

WORK=$(mktemp -d /tmp/tavo-shots.XXXXXX)
shots_cleanup() {
  end_session
  if [ -z "${TAVO_SHOTS_KEEP:-}" ]; then rm -rf "$WORK"; else echo "kept $WORK"; fi
}
trap shots_cleanup EXIT
trap 'exit 1' INT TERM

echo "== screenshots: building a damaged installer"
cp -r "$ROOT/examples/product" "$WORK/product"
build_setup_recorder "$TARGET_CC" "$ROOT/examples/setup-recorder.c" "$WORK/product/Setup.exe"
# A file of about 1.4 MiB among the last entries, with the damage near its
# end: the meter stands well along when the box comes.
awk 'BEGIN { srand(7); for (i = 0; i < 90000; i++) printf "%08x line %d\n", int(rand() * 4294967296), i % 977 }' \
  >"$WORK/product/data/video.bin"
make_damaged_installer "$WORK/product" "$WORK/damaged.exe" "$STUBS" "$TAVOPACK" 14
"$TARGET_CC" -O2 -static -s "$HERE/windows_hold_box.c" -o "$WORK/hold-box.exe"

echo "== screenshots: preparing a Wine prefix on a private display"
start_display
new_wine_prefix "$WORK/prefix"
# No window manager runs here: Wine draws the windows' frames and captions.
"$WINE" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 ||
  session_fail "cannot set up Wine's window frames"
"$WINESERVER" -w
# Wine's own fonts (Debian package fonts-wine), where this Wine finds them:
# the caption buttons' symbols come from them.
if [ -d /usr/share/wine/fonts ]; then
  cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
fi

# Runs the damaged installer in the current locale; saves the dialog as
# progress-$1.png and, with a second argument, the box as data-error-$1.png.
picture_run() {
  report="$WORK/rects.txt"
  go="$WORK/go"
  rm -f "$report" "$go"
  "$TARGET_WINE" "$WORK/hold-box.exe" "Tavo! Installer" "$(windows_path "$report")" \
    "$(windows_path "$go")" 120 >/dev/null 2>&1 &
  holder=$!
  (cd "$WORK" && timeout 300 "$TARGET_WINE" "$WORK/damaged.exe") >/dev/null 2>&1 &
  installer=$!
  if ! wait_for_file "$report" 120; then
    touch "$go"
    session_fail "no data-error box came up ($1)"
  fi
  xwd -root -silent -out "$WORK/screen.xwd"
  touch "$go"
  # shellcheck disable=SC2046
  set -- "$1" "${2:-}" $(tr -d '\r' <"$report")
  [ $# -eq 10 ] || session_fail "the helper's report is malformed"
  python3 "$HERE/xwd_to_png.py" "$WORK/screen.xwd" "$OUT/progress-$1.png" "$7" "$8" "$9" "${10}"
  echo "saved $OUT/progress-$1.png"
  if [ -n "$2" ]; then
    python3 "$HERE/xwd_to_png.py" "$WORK/screen.xwd" "$OUT/data-error-$1.png" "$3" "$4" "$5" "$6"
    echo "saved $OUT/data-error-$1.png"
  fi
  wait "$holder" || session_fail "the box helper failed ($1)"
  wait "$installer" || true
  "$WINESERVER" -w
}

reference=""
for language in $LANGUAGES; do
  case $language in
    en)
      echo "== screenshots: English"
      (
        export LC_ALL=C
        picture_run en box
      )
      reference="$OUT/progress-en.png"
      ;;
    de)
      echo "== screenshots: German"
      make_german_locale "$WORK/locales" ||
        session_fail "no German locale can be made here (Debian package locales)"
      (
        export LOCPATH="$WORK/locales" LC_ALL=de_DE.UTF-8
        picture_run de
      )
      ;;
    192) ;;  # last, below: the prefix stays at that DPI
    *) session_fail "unknown picture $language (en, de or 192)" ;;
  esac
done

case " $LANGUAGES " in
  *" 192 "*)
    echo "== screenshots: English at 192 DPI"
    # Wine 8 reads the DPI from either key; Wine versions differ in which
    # one they read, so both are set. Every program reads it at its start,
    # so the server and its helpers end first.
    for key in 'HKCU\Control Panel\Desktop' \
      'HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts'; do
      "$WINE" reg add "$key" /v LogPixels /t REG_DWORD /d 192 /f >/dev/null 2>&1 ||
        session_fail "cannot set the screen's DPI"
    done
    "$WINESERVER" -w
    (
      export LC_ALL=C
      picture_run en-192dpi
    )
    # Compared with this run's English dialog at 96 DPI, when there is one.
    if [ -n "$reference" ]; then
      python3 "$HERE/check_dpi_shot.py" "$reference" "$OUT/progress-en-192dpi.png" 2 ||
        session_fail "the dialog does not scale to 192 DPI as it should"
    fi
    ;;
esac
