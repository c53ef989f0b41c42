#!/bin/sh
# Builds everything, then the main job on the example product: its setup
# program compiled for each target into a staged copy of examples/product,
# the packer's round trip (pack, list, extract, compare), Windows installers
# for win32 and win64, a host installer that is run here, the win64 installer
# run under Wine (on a virtual display when there is none), and a screenshot
# of the progress dialog.
set -eu
cd "$(dirname "$0")/.."

sh scripts/build.sh
. tests/e2e/wine_session.sh
session_fail() { printf 'demo failed: %s\n' "$*" >&2; exit 1; }

tool=build/tavopack
demo=build/demo
recorder=examples/setup-recorder.c

# A fresh folder, so files of an earlier run cannot hide a missing one.
rm -rf "$demo"
mkdir -p "$demo"

# examples/product holds everything but the setup program, which is built
# from $recorder for each target. It records that it ran, its command line
# and its current folder in setup-ran.txt in its current folder.
for target in win32:i686-w64-mingw32-gcc win64:x86_64-w64-mingw32-gcc host:cc; do
  staged=$demo/product-${target%%:*}
  echo "== $staged: examples/product and Setup.exe from $recorder (${target#*:})"
  cp -r examples/product "$staged"
  build_setup_recorder "${target#*:}" "$recorder" "$staged/Setup.exe"
done
product=$demo/product-win64
payload=$demo/product.payload
extracted=$demo/extracted

echo "== tavopack pack $product -o $payload"
"$tool" pack "$product" -o "$payload"

echo "== tavopack list $payload"
"$tool" list "$payload"

echo "== tavopack extract $payload -C $extracted"
"$tool" extract "$payload" -C "$extracted"

echo "== extracted files (bytes, name)"
(cd "$extracted" && find . -type f -printf '%10s  %P\n' | sort -k2)

echo "== diff -r $product $extracted"
if ! diff -r "$product" "$extracted"; then
  session_fail "the extracted files differ from $product"
fi
echo "demo ok: the extracted files equal $product"

# The real job: installers. Setup.exe goes first, so every file is written
# before the update check could stop the extraction (the example's Setup.cfg
# describes an update of an installed product).
for target in win32 win64 host; do
  out=$demo/TavoSetup-$target.exe
  [ "$target" = host ] && out=$demo/tavo-setup
  echo "== tavopack installer $demo/product-$target -o $out --target $target --first Setup.exe"
  "$tool" installer "$demo/product-$target" -o "$out" --target "$target" --first Setup.exe
done

# The host installer runs here, as a user would run the Windows one.
tmp=$(cd "$demo" && pwd)/tmp
mkdir -p "$tmp"
echo "== TMPDIR=$tmp $demo/tavo-setup"
TMPDIR="$tmp" "$demo/tavo-setup"
work=$tmp/Tavo.50
wait_for_file "$work/setup-ran.txt" 10 || session_fail "the host installer did not start its setup program"
echo "== the work folder $work (bytes, name)"
(cd "$work" && find . -type f -printf '%10s  %P\n' | sort -k2)
echo "== the record of the setup program, $work/setup-ran.txt"
cat "$work/setup-ran.txt"
if ! diff -r --exclude=setup-ran.txt "$demo/product-host" "$work"; then
  session_fail "the installer's files differ from $demo/product-host"
fi
echo "demo ok: the host installer wrote every file and started its setup program"

# The Windows installer under Wine, in a fresh Wine prefix that is removed
# afterwards (kept with TAVO_DEMO_KEEP=1); a copy of its work folder stays in
# $demo/wine-Tavo.50.
session_need_tools build/stubs/win64
wine_dir=$(mktemp -d /tmp/tavo-demo-wine.XXXXXX)
demo_cleanup() {
  end_session
  if [ -z "${TAVO_DEMO_KEEP:-}" ]; then rm -rf "$wine_dir"; else echo "kept $wine_dir"; fi
}
trap demo_cleanup EXIT
trap 'exit 1' INT TERM
start_display if-needed
where="display $DISPLAY"
[ -z "$SESSION_XVFB" ] || where="a private Xvfb display, $DISPLAY"
echo "== a fresh Wine prefix in $wine_dir/prefix, on $where"
new_wine_prefix "$wine_dir/prefix"
work=$WINE_TEMP/Tavo.50
echo "== wine $demo/TavoSetup-win64.exe"
status=0
(cd "$demo" && LC_ALL=C timeout 300 "$WINE" TavoSetup-win64.exe) >"$demo/wine.log" 2>&1 || status=$?
[ "$status" -eq 0 ] || session_fail "the installer ended with $status under Wine (see $demo/wine.log)"
wait_for_file "$work/setup-ran.txt" 60 || session_fail "the installer did not start Setup.exe under Wine"
"$WINESERVER" -w
# printf, not echo: the Windows paths hold backslashes.
printf '== the work folder %s (bytes, name)\n' "$(windows_path "$work")"
(cd "$work" && find . -type f -printf '%10s  %P\n' | sort -k2)
printf '== the record of the setup program, %s\\setup-ran.txt\n' "$(windows_path "$work")"
tr -d '\r' <"$work/setup-ran.txt"
if ! diff -r --exclude=setup-ran.txt "$product" "$work"; then
  session_fail "the installer's files under Wine differ from $product"
fi
cp -r "$work" "$demo/wine-Tavo.50"
echo "demo ok: the win64 installer wrote every file under Wine and started its setup program"
end_session

sh tests/e2e/screenshots.sh "$tool" build/stubs/win64 "$demo/screenshots" en
ls -l "$demo"/TavoSetup-*.exe "$demo/tavo-setup" "$demo"/screenshots/*.png
