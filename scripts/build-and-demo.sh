#!/bin/sh
# Builds everything, then runs the packer's round trip on the example product:
# pack it into a payload, list the payload's entries, extract them and check
# that the extracted files equal the originals.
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
