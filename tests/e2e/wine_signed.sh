#!/bin/sh
# Under Wine: a win32 or win64 installer signed after tavopack made it still finds its
# payload and installs. Signing appends a certificate table behind the last
# section and changes the headers' checksum and security entry; the stub
# must find its payload section all the same.
#
# Usage: wine_signed.sh TAVOPACK STUB_DIR
#   TAVOPACK  the host's tavopack program
#   STUB_DIR  the folder of a finished stub, stub.exe, for win32 or win64;
#             the test runs for that target
#
#   1. a throw-away self-signed code-signing certificate is made with
#      openssl, the installer is signed with osslsigncode, and
#      "osslsigncode verify", trusting that certificate, reports the
#      signature as ok;
#   2. a copy with one byte of its payload section changed fails that
#      verification: the signature covers the payload;
#   3. the signed installer, run under Wine, writes every file intact into
#      <temp>\Tavo.50\ and starts Setup.exe there.
# Exits 77 (skipped) when Wine, Xvfb, the cross compiler, objdump, the stub,
# openssl or osslsigncode is missing. TAVO_E2E_KEEP=1 keeps the scratch
# folder for a look afterwards.
set -eu

TAVOPACK=${1:?usage: wine_signed.sh TAVOPACK STUB_DIR}
STUBS=${2:?usage: wine_signed.sh TAVOPACK STUB_DIR}
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/wine_common.sh"
for tool in openssl osslsigncode; do
  command -v "$tool" >/dev/null 2>&1 || skip "no $tool"
done
start_wine_work tavo-wine-signed

echo "== building the product folder and the installer"
mkdir -p "$WORK/product/data"
build_setup_recorder "$CC" "$HERE/windows_setup_probe.c" "$WORK/product/Setup.exe"
printf 'Read me first.\r\n' >"$WORK/product/readme.txt"
head -c 200000 /dev/urandom >"$WORK/product/data/noise.bin"
product_files=$(cd "$WORK/product" && find . -type f | wc -l)
"$TAVOPACK" installer "$WORK/product" -o "$WORK/unsigned.exe" --target "$TARGET" \
  --stub-dir "$STUBS" --first Setup.exe -q

echo "== 1. signing with a self-signed certificate"
sign_and_verify "$WORK/unsigned.exe" "$WORK/signed.exe"
[ "$(wc -c <"$WORK/signed.exe")" -gt "$(wc -c <"$WORK/unsigned.exe")" ] ||
  fail "signing did not add a certificate table"
echo "   signed, and osslsigncode verify reports the signature as ok"

echo "== 2. a changed payload byte breaks the signature"
cp "$WORK/signed.exe" "$WORK/tampered.exe"
find_payload_section "$WORK/tampered.exe"
offset=$((payload_offset + 100))
old=$(read_le "$WORK/tampered.exe" "$offset" 1)
# shellcheck disable=SC2059
printf "$(printf '\\%03o' $((old ^ 1)))" |
  dd of="$WORK/tampered.exe" bs=1 seek="$offset" conv=notrunc status=none
if osslsigncode verify -CAfile "$WORK/signer.pem" -in "$WORK/tampered.exe" \
  >"$WORK/tampered.log" 2>&1; then
  fail "a changed payload byte still verifies: $(cat "$WORK/tampered.log")"
fi
echo "   verification fails"

echo "== preparing a fresh Wine prefix"
prepare_prefix

echo "== 3. the signed installer under Wine"
run_installer "$WORK/signed.exe"
check_probe_record "$work"
written=$(check_intact "$work")
[ "$written" -eq "$product_files" ] || fail "$written of $product_files files written"
"$WINESERVER" -w
echo "   every file written, Setup.exe started"

echo "PASS"
