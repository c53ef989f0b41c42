# Helpers for every script that drives Wine: the demo
# (scripts/build-and-demo.sh), the screenshots (tests/e2e/screenshots.sh) and,
# through wine_common.sh, the Wine tests. Sourced; defines functions and the
# tool paths, starts nothing by itself. Functions report problems with
# session_fail, which the caller may redefine.
#
# 64-bit programs start with the 64-bit loader (WINE), 32-bit ones with the
# 32-bit loader (WINE32), which is Wine's i386 build: on a kernel that runs
# no 32-bit programs itself, scripts/setup-wine32.sh makes it run. One prefix
# serves both, as 64-bit Windows runs 32-bit programs. session_need_tools
# picks the target of a stub and sets TARGET (win32 or win64) with the
# target's loader TARGET_WINE and its MinGW-w64 tools TARGET_CC,
# TARGET_WINDRES and TARGET_OBJDUMP.

WINE=${TAVO_WINE64:-/usr/lib/wine/wine64}
WINE32=${TAVO_WINE32:-$(dirname "$WINE")/wine}
WINESERVER=${TAVO_WINESERVER:-$(dirname "$WINE")/wineserver}
WIN64_CC=${TAVO_WIN64_CC:-x86_64-w64-mingw32-gcc}
WIN64_WINDRES=${TAVO_WIN64_WINDRES:-$(echo "$WIN64_CC" | sed 's/gcc$/windres/')}
WIN64_OBJDUMP=${TAVO_WIN64_OBJDUMP:-$(echo "$WIN64_CC" | sed 's/gcc$/objdump/')}
WIN32_CC=${TAVO_WIN32_CC:-i686-w64-mingw32-gcc}
WIN32_WINDRES=${TAVO_WIN32_WINDRES:-$(echo "$WIN32_CC" | sed 's/gcc$/windres/')}
WIN32_OBJDUMP=${TAVO_WIN32_OBJDUMP:-$(echo "$WIN32_CC" | sed 's/gcc$/objdump/')}
# The project's scripts folder: HERE is tests/e2e, and the demo sources this
# file from the top folder.
SESSION_SCRIPTS=$(cd "${HERE:-tests/e2e}/../../scripts" 2>/dev/null && pwd || true)

session_fail() { printf '%s\n' "$*" >&2; exit 1; }

# Prints win32 or win64 for the Windows program $1 (the machine field of
# its PE header), nothing for anything else.
pe_target() {
  [ -f "$1" ] || return 0
  nt=$(read_le "$1" 60 4)
  case $(read_le "$1" $((nt + 4)) 2) in
    332) echo win32 ;;    # 0x14c, i386
    34404) echo win64 ;;  # 0x8664, x86-64
  esac
}

# True when the 32-bit loader runs. After a reboot the kernel has forgotten
# how to start it (setup-wine32.sh's registration lasts until then): as
# root, that registration is made again, which is cheap.
wine32_runs() {
  [ -x "$WINE32" ] || return 1
  timeout 120 "$WINE32" --version >/dev/null 2>&1 && return 0
  [ "$(id -u)" -eq 0 ] && [ -f "$SESSION_SCRIPTS/setup-wine32.sh" ] || return 1
  sh "$SESSION_SCRIPTS/setup-wine32.sh" --register >/dev/null 2>&1 || return 1
  timeout 120 "$WINE32" --version >/dev/null 2>&1
}

# Checks that Wine (for a win32 stub, 32-bit Wine too), the target's
# compiler and objdump, and the finished stub in the folder $1 are there;
# sets TARGET and the TARGET_ variables for that stub.
session_need_tools() {
  [ -f "$1/stub.exe" ] || session_fail "no stub in $1 (missing stub.exe)"
  TARGET=$(pe_target "$1/stub.exe")
  case $TARGET in
    win32)
      TARGET_WINE=$WINE32 TARGET_CC=$WIN32_CC TARGET_WINDRES=$WIN32_WINDRES
      TARGET_OBJDUMP=$WIN32_OBJDUMP ;;
    win64)
      TARGET_WINE=$WINE TARGET_CC=$WIN64_CC TARGET_WINDRES=$WIN64_WINDRES
      TARGET_OBJDUMP=$WIN64_OBJDUMP ;;
    *) session_fail "$1/stub.exe is no Windows program for win32 or win64" ;;
  esac
  [ -x "$WINE" ] || session_fail "no wine64 at $WINE"
  [ -x "$WINESERVER" ] || session_fail "no wineserver at $WINESERVER"
  if [ "$TARGET" = win32 ]; then
    [ -x "$WINE32" ] || session_fail "no 32-bit Wine at $WINE32 (scripts/setup-wine32.sh installs it)"
    wine32_runs || session_fail "32-bit Wine does not run here (scripts/setup-wine32.sh sets it up)"
  fi
  command -v "$TARGET_CC" >/dev/null 2>&1 || session_fail "no $TARGET_CC"
  command -v "$TARGET_OBJDUMP" >/dev/null 2>&1 || session_fail "no $TARGET_OBJDUMP"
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
  # A first start of Wine now and then fails early on a busy machine (the
  # wine server of a prefix still being set up, or a prefix left half made
  # without its system files); each further try starts from an empty prefix.
  boot_log="$1.wineboot.log"
  tries=0
  until timeout 300 "$WINE" wineboot -i >"$boot_log" 2>&1; do
    tries=$((tries + 1))
    "$WINESERVER" -k >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX"
    if [ "$tries" -ge 3 ]; then
      tail -n 20 "$boot_log" >&2
      rm -f "$boot_log"
      session_fail "wineboot failed three times"
    fi
    sleep 2
  done
  rm -f "$boot_log"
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

# Compiles the C file $1 into the target's windowless program $4 with a version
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
  "$TARGET_WINDRES" "$4.rc" -O coff -o "$4.res.o"
  "$TARGET_CC" -O2 -mwindows -static -s "$1" "$4.res.o" -o "$4"
  rm -f "$4.rc" "$4.res.o"
}

# Prints the unsigned little-endian number of $3 bytes (1, 2 or 4) at the
# offset $2 of the file $1.
read_le() {
  od -An -tu"$3" -j"$2" -N"$3" "$1" | tr -d ' '
}

# Writes the 32-bit little-endian number $3 at the offset $2 of the file $1.
write_le32() {
  # shellcheck disable=SC2059
  printf "$(printf '\\%03o' $(($3 & 255)) $(($3 >> 8 & 255)) $(($3 >> 16 & 255)) \
    $(($3 >> 24 & 255)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

# Finds the payload section of the installer $1 and sets payload_offset (the
# file offset of its data, the record) and payload_header (the file offset
# of its section header).
find_payload_section() {
  line=$("$TARGET_OBJDUMP" -h "$1" | awk '$2 == ".tavo" { print $1, $6 }')
  [ -n "$line" ] || session_fail "no payload section in $1"
  payload_offset=$((0x${line#* }))
  nt=$(read_le "$1" 60 4)
  optional_size=$(read_le "$1" $((nt + 20)) 2)
  payload_header=$((nt + 24 + optional_size + 40 * ${line% *}))
}

# Makes an installer from the product folder $1 whose packed stream has one
# byte flipped, into $2, from the target's stub in the folder $3 with the
# packer $4; the byte lies $5 sixteenths of the way in (default 12).
make_damaged_installer() {
  "$4" installer "$1" -o "$2" --target "$TARGET" --stub-dir "$3" --first Setup.exe -q ||
    session_fail "tavopack could not make $2"
  find_payload_section "$2"
  packed_size=$(read_le "$2" "$payload_offset" 4)
  offset=$((payload_offset + 8 + packed_size * ${5:-12} / 16))
  old=$(read_le "$2" "$offset" 1)
  # shellcheck disable=SC2059
  printf "$(printf '\\%03o' $((old ^ 0x55)))" |
    dd of="$2" bs=1 seek="$offset" conv=notrunc status=none
}
