#!/usr/bin/env bash
# Installs the reference programs of the benchmarks (scripts/packages/bench-reference.list).
# nginx's package would start a web server on port 80 and at every boot; the benchmark runs
# its own copy on loopback, so the service is kept from starting (policy-rc.d during the
# install) and disabled afterwards. Idempotent; runs as root, or through sudo.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
pkgs=$(sed -e 's/#.*//' "$here/packages/bench-reference.list" | tr -s ' \t' '\n' | sed '/^$/d')
missing=()
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "setup: installing benchmark references ${missing[*]}"
policy=/usr/sbin/policy-rc.d
own_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
  $SUDO chmod 755 "$policy"
  own_policy=1
fi
restore() { [ "$own_policy" = 1 ] && $SUDO rm -f "$policy"; true; }
trap restore EXIT
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
if command -v systemctl >/dev/null && [ -d /run/systemd/system ]; then
  $SUDO systemctl disable --now nginx >/dev/null 2>&1 || true
else
  $SUDO update-rc.d nginx disable >/dev/null 2>&1 || true
  $SUDO service nginx stop >/dev/null 2>&1 || true
fi
