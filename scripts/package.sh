#!/usr/bin/env bash
# Builds the Debian package: build/posshell_<version>_amd64.deb (sets up and builds first).
# Install it with: apt-get install ./build/posshell_*.deb
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
cd "$root/build"
rm -f posshell_*.deb
cpack -G DEB
ls "$root"/build/posshell_*.deb
