#!/usr/bin/env bash
# Sets up, builds and starts the shell on the bundled demo page.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
. "$root/scripts/env.sh"
posshell_ensure_display
home="$root/build/demo-home"
mkdir -p "$home"
# pos.ini of the demo: the page address points at the bundled demo page.
if [ ! -f "$home/pos.ini" ]; then
  printf '[系统设置]\r\nurl=file://%s/demo/index.html\r\n' "$root" >"$home/pos.ini"
fi
# The demo's receipt template, where the print command looks for it.
mkdir -p "$home/Report/demo"
cp "$root/demo/Report/demo/"*.rmf "$home/Report/demo/"
echo "starting posshell on $root/demo/index.html (program folder $home)"
POSSHELL_HOME="$home" exec "$root/build/posshell" "$@"
