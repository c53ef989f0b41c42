#!/bin/sh
# Makes 32-bit Windows programs run under Wine on this 64-bit Debian machine,
# so that the win32 installers are tested, not only built. Run as root.
#
# What it changes on the system, each only when it is not so already:
#   - dpkg: the foreign architecture i386 (dpkg --add-architecture);
#   - apt: the suite bookworm-backports, in
#     /etc/apt/sources.list.d/bookworm-backports.sources, from the same
#     archive as the machine's own Debian source (only to fetch qemu below);
#   - packages: wine32:i386 (the 32-bit loader /usr/lib/wine/wine) and wine
#     (the wrapper /usr/bin/wine);
#   - /opt/tavo-qemu/qemu-i386, the backports' 32-bit user-mode emulator
#     (taken out of its package, which is not installed), with the link
#     i386-binfmt-P beside it;
#   - binfmt_misc: mounted at /proc/sys/fs/binfmt_misc if it is not, and the
#     entry tavo-qemu-i386 that hands 32-bit ELF programs to that emulator;
#     it lasts until the next boot, and only where the kernel cannot run
#     32-bit programs itself.
# A second run changes nothing and needs no network when all is in place;
# after a reboot it only registers the entry again.
#
# Usage: setup-wine32.sh [--register]
#   --register  only the binfmt_misc entry, when it is missing and 32-bit
#               programs do not run (cheap; for the tests' set-up)
#
# Why an emulator: this kernel runs no 32-bit Linux programs, and 32-bit
# Windows programs under Wine need Wine's 32-bit loader. Bookworm's own qemu
# (7.2) takes minutes to start Wine; the backports one takes seconds.
set -eu

QEMU_DIR=/opt/tavo-qemu
ENTRY=tavo-qemu-i386
BINFMT=/proc/sys/fs/binfmt_misc
WINE32=/usr/lib/wine/wine
# The name ends in -binfmt-P: so qemu knows the kernel passes the program's
# own argv[0] along (flag P), which Wine's loader relies on.
INTERPRETER=$QEMU_DIR/i386-binfmt-P

say() { printf 'setup-wine32: %s\n' "$*"; }
die() { printf 'setup-wine32: error: %s\n' "$*" >&2; exit 1; }
is_root() { [ "$(id -u)" -eq 0 ]; }

# True when a 32-bit program runs: the 32-bit loader prints its version.
runs_32bit() {
  [ -x "$WINE32" ] && timeout 120 "$WINE32" --version >/dev/null 2>&1
}

# True when our entry is there, enabled, and points at our emulator.
entry_in_place() {
  [ -f "$BINFMT/$ENTRY" ] &&
    sed -n 1p "$BINFMT/$ENTRY" | grep -qx enabled &&
    grep -qx "interpreter $INTERPRETER" "$BINFMT/$ENTRY"
}

# Registers the entry ($1 = force: again even when it is in place, because
# the emulator it holds open was replaced). Two test runs may come here at
# once; the lock keeps one from removing what the other just registered.
register() {
  if [ "${1:-}" != force ] && { entry_in_place || runs_32bit; }; then return 0; fi
  if ! is_root; then
    say "warning: 32-bit programs do not run; as root, run scripts/setup-wine32.sh"
    return 0
  fi
  [ -x "$QEMU_DIR/qemu-i386" ] || die "no $QEMU_DIR/qemu-i386 (run scripts/setup-wine32.sh)"
  mountpoint -q "$BINFMT" || mount -t binfmt_misc binfmt_misc "$BINFMT" ||
    die "cannot mount binfmt_misc at $BINFMT"
  [ "$(readlink "$INTERPRETER" 2>/dev/null || true)" = qemu-i386 ] ||
    ln -sfn qemu-i386 "$INTERPRETER"
  (
    flock 9
    if [ "${1:-}" = force ] || ! entry_in_place; then
      [ ! -e "$BINFMT/$ENTRY" ] || echo -1 >"$BINFMT/$ENTRY"
      # 32-bit little-endian ELF, executable or shared object, for i386.
      # P: keep argv[0]; O: hand over an open file; C: credentials of the
      # program; F: the emulator is opened now, so it works in any mount
      # namespace and chroot.
      printf '%s' ":$ENTRY:M::\\x7fELF\\x01\\x01\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x02\\x00\\x03\\x00:\\xff\\xff\\xff\\xff\\xff\\xfe\\xfe\\x00\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xfe\\xff\\xff\\xff:$INTERPRETER:POCF" \
        >"$BINFMT/register"
      say "registered $ENTRY in binfmt_misc (until the next boot)"
    fi
  ) 9>/run/tavo-setup-wine32.lock
  runs_32bit || die "32-bit programs still do not run through $INTERPRETER"
}

if [ "${1:-}" = --register ]; then
  register
  exit 0
fi
[ $# -eq 0 ] || die "usage: setup-wine32.sh [--register]"

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

need_arch=0
dpkg --print-foreign-architectures | grep -qx i386 || need_arch=1
missing=""
for p in wine32:i386 wine; do installed "$p" || missing="$missing $p"; done
need_qemu=0
[ -x "$QEMU_DIR/qemu-i386" ] || need_qemu=1

if [ "$need_arch" -eq 0 ] && [ -z "$missing" ] && [ "$need_qemu" -eq 0 ]; then
  register
  exit 0
fi
is_root || die "32-bit Wine is not set up (run scripts/setup-wine32.sh as root)"

if [ "$need_arch" -eq 1 ]; then
  say "adding the architecture i386"
  dpkg --add-architecture i386
fi

if [ "$need_qemu" -eq 1 ] && ! grep -rqs '^Suites:.*bookworm-backports\|^deb .* bookworm-backports ' \
  /etc/apt/sources.list /etc/apt/sources.list.d/; then
  # The backports suite from the archive the machine already uses.
  source_file=/etc/apt/sources.list.d/debian.sources
  uri=""
  [ ! -f "$source_file" ] || uri=$(awk '/^URIs:/ { print $2; exit }' "$source_file")
  if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    uri=$(awk '$1 == "deb" && $3 == "bookworm" { print $2; exit }' /etc/apt/sources.list)
  fi
  [ -n "$uri" ] || die "cannot find the Debian archive in apt's sources"
  say "adding the suite bookworm-backports to apt's sources"
  printf 'Types: deb\nURIs: %s\nSuites: bookworm-backports\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$uri" >/etc/apt/sources.list.d/bookworm-backports.sources
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -q
if [ -n "$missing" ]; then
  say "installing:$missing"
  # shellcheck disable=SC2086
  apt-get install -y -q --no-install-recommends $missing
fi

replaced=""
if [ "$need_qemu" -eq 1 ]; then
  say "installing $QEMU_DIR/qemu-i386 from qemu-user of bookworm-backports"
  tmp=$(mktemp -d)
  # apt fetches as its own user, which must be able to write there.
  chown _apt "$tmp" 2>/dev/null || true
  (cd "$tmp" && apt-get download -q qemu-user/bookworm-backports)
  mkdir -p "$QEMU_DIR"
  dpkg-deb --fsys-tarfile "$tmp"/qemu-user_*.deb | tar -xO ./usr/bin/qemu-i386 >"$tmp/qemu-i386"
  [ -s "$tmp/qemu-i386" ] || die "no usr/bin/qemu-i386 in the qemu-user package"
  install -m755 "$tmp/qemu-i386" "$QEMU_DIR/qemu-i386.new"
  mv -f "$QEMU_DIR/qemu-i386.new" "$QEMU_DIR/qemu-i386"
  rm -rf "$tmp"
  replaced=force
fi
# An entry that holds an older emulator open is registered again.
if [ -n "$replaced" ] && [ ! -f "$BINFMT/$ENTRY" ]; then replaced=""; fi
register $replaced
