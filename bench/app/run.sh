#!/usr/bin/env bash
# Result delivery into a real page, and start-up time and memory, each against its reference.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${POSSHELL_BUILD:-$here/../../build}
"$build/bench/app/bench_delivery" 2>/dev/null
POSSHELL_BUILD="$build" python3 "$here/startup.py"
