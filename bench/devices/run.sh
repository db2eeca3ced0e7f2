#!/usr/bin/env bash
# Devices benchmark: builds devices_bench if needed and runs it on a pseudo-terminal.
# Usage: bench/devices/run.sh [blocks=1000]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${POSSHELL_BUILD:-$root/build}
if [ ! -x "$build/bench/devices/devices_bench" ]; then
  [ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target devices_bench -j2 >/dev/null
fi
"$build/bench/devices/devices_bench" "${1:-1000}"
