# Helpers for every script that drives Wine: the demo
# (scripts/build-and-demo.sh), the screenshots (tests/e2e/screenshots.sh) and,
# through wine_common.sh, the Wine tests. Sourced; defines functions and the
# tool paths, starts nothing by itself. Functions report problems with
# session_fail, which the caller may redefine.

WINE=${TAVO_WINE64:-/usr/lib/wine/wine64}
WINESERVER=${TAVO_WINESERVER:-$(dirname "$WINE")/wineserver}
WIN64_CC=${TAVO_WIN64_CC:-x86_64-w64-mingw32-gcc}
WIN64_WINDRES=${TAVO_WIN64_WINDRES:-$(echo "$WIN64_CC" | sed 's/gcc$/windres/')}

session_fail() { printf '%s\n' "$*" >&2; exit 1; }

# Checks that Wine, the win64 compiler and the win64 stub kit $1 are there.
session_need_tools() {
  [ -x "$WINE" ] || session_fail "no wine64 at $WINE"
  [ -x "$WINESERVER" ] || session_fail "no wineserver at $WINESERVER"
  command -v "$WIN64_CC" >/dev/null 2>&1 || session_fail "no $WIN64_CC"
  for f in libtavo_stub.a stub_resources.o linker.txt; do
    [ -f "$1/$f" ] || session_fail "no win64 stub kit in $1 (missing $f)"
  done
}

# Starts a virtual display of 1024x768 (Xvfb picks a free number) and points
# DISPLAY at it. With "if-needed" it keeps a DISPLAY that is already set.
SESSION_XVFB=""
start_display() {
  if [ "${1:-}" = if-needed ] && [ -n "${DISPLAY:-}" ]; then return 0; fi
  command -v Xvfb >/dev/null 2>&1 || session_fail "no Xvfb"
  number_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$number_file" >/dev/null 2>&1 &
  SESSION_XVFB=$!
  i=0
  while ! grep -q '^[0-9]' "$number_file" 2>/dev/null; do
    i=$((i + 1))
    if [ "$i" -gt 100 ] || ! kill -0 "$SESSION_XVFB" 2>/dev/null; then
      rm -f "$number_file"
      session_fail "Xvfb did not start"
    fi
    sleep 0.1
  done
  DISPLAY=:$(head -n 1 "$number_file" | tr -d ' \n')
  export DISPLAY
  rm -f "$number_file"
}

# Makes a fresh Wine prefix in the folder $1 and sets WINE_TEMP to the
# Windows user's temporary folder in it (a host path).
new_wine_prefix() {
  export WINEPREFIX="$1"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="  # no add-on installation prompts
  timeout 300 "$WINE" wineboot -i >/dev/null 2>&1 || session_fail "wineboot failed"
  "$WINESERVER" -w
  WINE_TEMP=$(find "$WINEPREFIX/drive_c/users" -maxdepth 2 -type d -name Temp | head -n 1)
  [ -n "$WINE_TEMP" ] || session_fail "no Temp folder in the Wine prefix"
}

# Stops this session's Wine processes and its virtual display, if any.
end_session() {
  if [ -n "${WINEPREFIX:-}" ]; then "$WINESERVER" -k >/dev/null 2>&1 || true; fi
  if [ -n "$SESSION_XVFB" ]; then
    kill "$SESSION_XVFB" 2>/dev/null || true
    wait "$SESSION_XVFB" 2>/dev/null || true
    SESSION_XVFB=""
  fi
}

# A host path as Windows programs see it: through drive C: when it lies in
# the prefix's drive_c, through drive Z: otherwise.
windows_path() {
  case $1 in
    "$WINEPREFIX/drive_c"/*) printf 'C:%s' "${1#"$WINEPREFIX/drive_c"}" | tr / '\\' ;;
    *) printf 'Z:%s' "$1" | tr / '\\' ;;
  esac
}

# Waits up to $2 seconds for the file $1 to exist.
wait_for_file() {
  i=0
  while [ ! -e "$1" ]; do
    i=$((i + 1))
    [ "$i" -le "$(($2 * 10))" ] || return 1
    sleep 0.1
  done
}

# Makes a German locale in the folder $1 when the system allows it; true
# when there is one. Use it with: LOCPATH="$1" LC_ALL=de_DE.UTF-8.
make_german_locale() {
  mkdir -p "$1"
  localedef -i de_DE -f UTF-8 "$1/de_DE.UTF-8" >/dev/null 2>&1 || [ -d "$1/de_DE.UTF-8" ]
}

# Compiles a setup program (the example's recorder or the tests' probe), the
# C file $2, with the compiler $1 into the file $3; a Windows compiler gives
# a windowless program.
build_setup_recorder() {
  case $1 in
    *mingw32-gcc) "$1" -O2 -mwindows -static -s "$2" -o "$3" ;;
    *) "$1" -O2 "$2" -o "$3" ;;
  esac
}

# Compiles the C file $1 into the windowless win64 program $4 with a version
# resource: version $2 (four numbers with commas) and product name $3, as an
# installed product's program shows them. Scratch files go next to $4.
build_versioned_program() {
  cat >"$4.rc" <<RC
1 VERSIONINFO
FILEVERSION $2
PRODUCTVERSION $2
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904B0"
    BEGIN
      VALUE "ProductName", "$3"
      VALUE "FileVersion", "$(echo "$2" | tr , .)"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x409, 1200
  END
END
RC
  "$WIN64_WINDRES" "$4.rc" -O coff -o "$4.res.o"
  "$WIN64_CC" -O2 -mwindows -static -s "$1" "$4.res.o" -o "$4"
  rm -f "$4.rc" "$4.res.o"
}

# Links an installer from the product folder $1 whose packed stream has one
# byte flipped, into $2, with the win64 kit $3 and the packer $4; the byte
# lies $5 sixteenths of the way in (default 12). Scratch files go next to $2.
link_damaged_installer() {
  payload="$2.payload"
  "$4" pack "$1" -o "$payload" --first Setup.exe -q
  packed_size=$(od -An -tu4 -N4 "$payload" | tr -d ' ')
  offset=$((8 + packed_size * ${5:-12} / 16))
  old=$(od -An -tu1 -j"$offset" -N1 "$payload" | tr -d ' ')
  # shellcheck disable=SC2059
  printf "$(printf '\\%03o' $((old ^ 0x55)))" |
    dd of="$payload" bs=1 seek="$offset" conv=notrunc status=none
  cat >"$2.s" <<ASM
	.section .rdata,"dr"
	.globl tavo_payload_record
	.balign 4
tavo_payload_record:
	.incbin "$payload"
ASM
  "$WIN64_CC" -c "$2.s" -o "$2.o"
  # shellcheck disable=SC2046
  "$(echo "$WIN64_CC" | sed 's/gcc$/g++/')" -o "$2" "$2.o" "$3/stub_resources.o" \
    -Wl,--start-group "$3/libtavo_stub.a" -Wl,--end-group $(cat "$3/linker.txt")
  rm -f "$payload" "$2.s" "$2.o"
}
