#!/usr/bin/env bash
# Installs every Debian package that building, running and testing posshell need.
# Idempotent: packages already present are left alone. Runs as root, or through sudo.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

pkgs=$(cat "$here"/packages/*.txt | sed -e 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)

missing=()
for p in $pkgs; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
else
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The SQLite ODBC driver registers itself on install, but an earlier partial install may have
# left odbcinst.ini without it; register it once more when absent.
if command -v odbcinst >/dev/null && ! odbcinst -q -d 2>/dev/null | grep -qi '^\[SQLite3\]'; then
  lib=$(ls /usr/lib/*/odbc/libsqlite3odbc.so 2>/dev/null | head -n1 || true)
  if [ -n "$lib" ]; then
    tmp=$(mktemp)
    printf '[SQLite3]\nDescription=SQLite3 ODBC Driver\nDriver=%s\nSetup=%s\nUsageCount=1\n' "$lib" "$lib" >"$tmp"
    ${SUDO:-} odbcinst -i -d -f "$tmp" >/dev/null || true
    rm -f "$tmp"
  fi
fi
