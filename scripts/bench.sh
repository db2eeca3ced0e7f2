#!/usr/bin/env bash
# Builds (release) and runs every benchmark; each prints its figures and the ratio to the
# reference it measures in the same run. Pass module names to run only those (e.g. mqtt db net;
# devices: the scale latency over a pseudo-terminal; print: the print command through CUPS, as root).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/setup-bench-reference.sh"
POSSHELL_BUILD_TYPE=Release "$root/scripts/build.sh"
. "$root/scripts/env.sh"
posshell_ensure_display
trap '[ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true' EXIT
mods=("$@")
if [ ${#mods[@]} -eq 0 ]; then
  for d in "$root"/bench/*/; do mods+=("$(basename "$d")"); done
fi
for m in "${mods[@]}"; do
  if [ -x "$root/bench/$m/run.sh" ]; then
    echo "== bench: $m"
    POSSHELL_BUILD="$root/build" "$root/bench/$m/run.sh"
  fi
done
