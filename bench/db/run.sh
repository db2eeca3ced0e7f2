#!/usr/bin/env bash
# SQLite_GetTable versus `sqlite3 -json` on the same 100k-row, 6-column file; prints times,
# peak memory and the ratios. POSSHELL_BUILD names the build folder (default: build/).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${POSSHELL_BUILD:-$root/build}
ninja -C "$build" posshell_bench_db >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/db/posshell_bench_db" "$work/goods.db"
