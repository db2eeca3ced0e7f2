#!/usr/bin/env bash
# Sets up, builds and runs every test (unit, service and page tests).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
. "$root/scripts/env.sh"
posshell_ensure_display
trap '[ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true' EXIT
cd "$root/build"
ctest --output-on-failure -j"${POSSHELL_TEST_JOBS:-2}" --timeout 600 "$@"
