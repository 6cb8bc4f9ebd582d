#!/usr/bin/env bash
# Installs the Debian packages of a list when any of them is missing, as root or through sudo.
#   scripts/setup.sh                                   building and every test (scripts/packages.txt)
#   scripts/setup.sh --no-install-recommends LIST      only what LIST names (the demo's list)
# Postfix, when it is to be installed, is preseeded as "No configuration": the tests run
# private instances of it, and the system's own mail service is never set up or started.
set -euo pipefail
here=$(dirname "$0")
apt_options=()
list=""
while [ $# -gt 0 ]; do
  case "$1" in
    --no-install-recommends) apt_options+=(--no-install-recommends) ;;
    -*) echo "usage: $0 [--no-install-recommends] [PACKAGE-LIST]" >&2; exit 2 ;;
    *) list=$1 ;;
  esac
  shift
done
mapfile -t packages < <(grep -v '^#' "${list:-$here/packages.txt}" | tr -s ' \t' '\n' | grep -v '^$')
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The test list only: Node.js and npm run Haraka in the interop tests; a node from elsewhere
# (NodeSource ships npm inside its nodejs, which conflicts with Debian's npm) is taken as it is.
[ -z "$list" ] && ! command -v npm >/dev/null && missing+=(nodejs npm)
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
if printf '%s\n' "${missing[@]}" | grep -qx postfix; then
  echo "postfix postfix/main_mailer_type select No configuration" | $sudo debconf-set-selections
fi
$sudo apt-get update
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y "${apt_options[@]}" "${missing[@]}"
