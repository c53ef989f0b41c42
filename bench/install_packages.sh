# Sourced by the benchmark scripts (bash): install_packages PACKAGE... installs
# the Debian packages of the list that are not installed yet, as root or
# through sudo, and retries while another apt holds the dpkg lock.
install_packages() {
  local sudo="" missing=() p try
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "installing ${missing[*]}" >&2
  for try in 1 2 3 4 5; do
    if $sudo apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null ||
       { $sudo apt-get update >/dev/null &&
         $sudo apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null; }; then
      return 0
    fi
    [ "$try" -lt 5 ] || { echo "could not install ${missing[*]}" >&2; return 1; }
    sleep 20
  done
}
