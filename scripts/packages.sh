# shellcheck shell=bash
# packages.sh: sourced by the scripts that install, with apt-get, the Debian
# packages they lack.

# missing_packages PACKAGE...: prints, one a line, those not installed.
missing_packages() {
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || echo "$package"
  done
}

# need_root WHO WHAT: exits, naming WHAT, when this is neither root nor has
# sudo to become it.
need_root() {
  if [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null; then
    echo "$1: run this as root (there is no sudo) to install: $2" >&2
    exit 1
  fi
}

# as_root COMMAND...: runs the command, through sudo when this isn't root.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  else
    sudo "$@"
  fi
}

# apt_install WHO PACKAGE...: installs the packages, saying so as WHO.
apt_install() {
  local who=$1
  shift
  need_root "$who" "$*"
  echo "$who: installing $*" >&2
  as_root apt-get update -qq
  # Through env: sudo would drop the variable.
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" >&2
}

# install_missing WHO PACKAGE...: installs those of the packages not installed.
install_missing() {
  local who=$1 missing
  shift
  mapfile -t missing < <(missing_packages "$@")
  [ ${#missing[@]} -eq 0 ] || apt_install "$who" "${missing[@]}"
}
