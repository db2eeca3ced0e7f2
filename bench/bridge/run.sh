#!/usr/bin/env bash
# A 10 MB chunked dialog command against parsing its JSON alone; the round trip of small
# commands through each channel against fetch() to a loopback HTTP server.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${POSSHELL_BUILD:-$here/../../build}
"$build/bench/bridge/bench_chunked"
"$build/bench/bridge/bench_roundtrip" 2>/dev/null
