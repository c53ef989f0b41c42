#!/bin/sh
# Builds everything, then the main job on the example product: the packer's
# round trip (pack, list, extract, compare), Windows installers for win32 and
# win64, and a host installer that is run here and starts its setup program.
set -eu
cd "$(dirname "$0")/.."

sh scripts/build.sh

tool=build/tavopack
product=examples/product
demo=build/demo
payload=$demo/product.payload
extracted=$demo/extracted

# A fresh folder, so files of an earlier run cannot hide a missing one.
rm -rf "$demo"
mkdir -p "$demo"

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
  echo "demo failed: the extracted files differ from $product" >&2
  exit 1
fi
echo "demo ok: the extracted files equal $product"

# The real job: installers. The Windows ones are what a package author ships;
# the host one runs here, as a user would run the Windows one.
for target in win32 win64; do
  echo "== tavopack installer $product -o $demo/TavoSetup-$target.exe --target $target"
  "$tool" installer "$product" -o "$demo/TavoSetup-$target.exe" --target "$target"
done

# For the host run the setup program is a script that says where it started.
# Setup.exe goes first, so every file is written before the update check
# could stop the extraction.
hostProduct=$demo/host-product
cp -r "$product" "$hostProduct"
printf '#!/bin/sh\necho "Setup.exe started in $(pwd)" > setup-ran.txt\n' > "$hostProduct/Setup.exe"
echo "== tavopack installer $hostProduct -o $demo/tavo-setup --target host --first Setup.exe"
"$tool" installer "$hostProduct" -o "$demo/tavo-setup" --target host --first Setup.exe

tmp=$(cd "$demo" && pwd)/tmp
mkdir -p "$tmp"
echo "== TMPDIR=$tmp $demo/tavo-setup"
TMPDIR="$tmp" "$demo/tavo-setup"
work=$tmp/Tavo.50
i=0
while [ ! -s "$work/setup-ran.txt" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
if [ ! -s "$work/setup-ran.txt" ]; then
  echo "demo failed: the installer did not start its setup program" >&2
  exit 1
fi
cat "$work/setup-ran.txt"
rm "$work/setup-ran.txt"
echo "== the work folder (bytes, name)"
(cd "$work" && find . -type f -printf '%10s  %P\n' | sort -k2)
if ! diff -r "$hostProduct" "$work"; then
  echo "demo failed: the installer's files differ from $hostProduct" >&2
  exit 1
fi
echo "demo ok: the host installer wrote every file and started its setup program"
ls -l "$demo"/TavoSetup-*.exe "$demo/tavo-setup"
