# Shared by the Wine tests; sourced after they set TAVOPACK, KIT and HERE.
# Checks the tools (a missing one skips the test with 77, or fails it when
# TAVO_REQUIRE_WINDOWS=1, as the project's test command sets), moves the
# test onto a private virtual display and gives it helpers.

WINE=${TAVO_WINE64:-/usr/lib/wine/wine64}
WINESERVER=${TAVO_WINESERVER:-$(dirname "$WINE")/wineserver}
CC=${TAVO_WIN64_CC:-x86_64-w64-mingw32-gcc}

skip() {
  if [ "${TAVO_REQUIRE_WINDOWS:-0}" = 1 ]; then echo "FAIL: $*"; exit 1; fi
  echo "SKIP: $*"; exit 77
}
fail() { printf "FAIL: %s\n" "$*" >&2; exit 1; }

[ -x "$WINE" ] || skip "no wine64 at $WINE"
[ -x "$WINESERVER" ] || skip "no wineserver at $WINESERVER"
command -v Xvfb >/dev/null 2>&1 && command -v xvfb-run >/dev/null 2>&1 || skip "no Xvfb/xvfb-run"
command -v "$CC" >/dev/null 2>&1 || skip "no $CC"
for f in libtavo_stub.a stub_resources.o linker.txt; do
  [ -f "$KIT/$f" ] || skip "no win64 stub kit in $KIT (missing $f)"
done
[ -x "$TAVOPACK" ] || fail "tavopack not found at $TAVOPACK"

# Everything that talks to Wine runs on a private virtual display.
if [ -z "${TAVO_E2E_ON_XVFB:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" env TAVO_E2E_ON_XVFB=1 sh "$0" "$@"
fi

# A scratch folder with a fresh Wine prefix, removed at the end (kept with
# TAVO_E2E_KEEP=1). $1 names it.
start_wine_work() {
  WORK=$(mktemp -d "/tmp/$1.XXXXXX")
  export WINEPREFIX="$WORK/prefix"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="  # no add-on installation prompts
  export LC_ALL=C                            # English texts from the stub
  trap wine_cleanup EXIT
  trap 'exit 1' INT TERM
}
wine_cleanup() {
  "$WINESERVER" -k >/dev/null 2>&1 || true
  if [ -z "${TAVO_E2E_KEEP:-}" ]; then rm -rf "$WORK"; else echo "kept $WORK"; fi
}

# A Unix path as the Windows side sees it, through drive Z:.
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }

# Waits up to $2 seconds for the file $1 to exist.
wait_for_file() {
  i=0
  while [ ! -e "$1" ]; do
    i=$((i + 1))
    [ "$i" -le "$(($2 * 5))" ] || return 1
    sleep 0.2
  done
}
