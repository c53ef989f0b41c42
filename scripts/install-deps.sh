#!/bin/sh
# Installs the Debian packages the build and the tests need (or, given
# package names as arguments, only those), only those that are missing, so a
# second run does not touch the network. Without arguments it also sets up
# 32-bit Wine for the win32 installers' tests (scripts/setup-wine32.sh says
# what that changes on the system).
set -eu

PACKAGES="cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev
  clang libclang-rt-dev
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  wine64 fonts-wine xvfb xauth x11-apps xdotool locales python3 python3-pefile openssl osslsigncode"
if [ $# -gt 0 ]; then PACKAGES="$*"; fi

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

if [ -n "$missing" ]; then
  echo "Installing:$missing"
  if [ "$(id -u)" -ne 0 ]; then
    echo "error: missing packages:$missing (run as root, or install them first)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  # shellcheck disable=SC2086
  apt-get install -y -q --no-install-recommends $missing
fi

if [ $# -eq 0 ]; then
  sh "$(dirname "$0")/setup-wine32.sh"
fi
