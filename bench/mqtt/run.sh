#!/usr/bin/env bash
# MQTT benchmark: builds mqtt_bench if needed and runs it against a mosquitto it starts itself.
# Usage: bench/mqtt/run.sh [messages=100000] [latency samples=1000]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${POSSHELL_BUILD:-$root/build}
if [ ! -x "$build/bench/mqtt/mqtt_bench" ]; then
  [ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target mqtt_bench -j2 >/dev/null
fi
"$build/bench/mqtt/mqtt_bench" "${1:-100000}" "${2:-1000}" 2> >(grep -v '^mqtt:' >&2)
