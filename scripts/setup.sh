#!/usr/bin/env bash
# Installs what building and testing need (Debian packages), when any of it is missing.
set -euo pipefail
mapfile -t packages < <(grep -v '^#' "$(dirname "$0")/packages.txt")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js and npm run Haraka in the interop tests; a node from elsewhere (NodeSource ships
# npm inside its nodejs, which conflicts with Debian's npm) is taken as it is.
command -v npm >/dev/null || missing+=(nodejs npm)
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
fi
