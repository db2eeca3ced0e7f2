#!/usr/bin/env bash
# A day at the till in minutes (soak.py): the real shell on a busy page with every peer it talks
# to, sampled after each tenth. Needs root (a cupsd of its own), mosquitto and cupsd.
# Usage: bench/soak/run.sh [scale=1]   (0.1 runs a tenth of the day)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${POSSHELL_BUILD:-$root/build}
if [ ! -x "$build/posshell" ]; then
  [ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target posshell -j"$(nproc)" >/dev/null
fi
exec python3 "$root/bench/soak/soak.py" "$build/posshell" --scale "${1:-1}"
