#!/usr/bin/env bash
# A 10 MB chunked dialog command, against parsing its JSON alone.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${POSSHELL_BUILD:-$here/../../build}
"$build/bench/bridge/bench_chunked"
