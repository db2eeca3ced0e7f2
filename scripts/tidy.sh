#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over every source file of src/ (and the headers
# they include from src/), one file per core at a time, with the compile commands of a build
# folder (default build/, made by scripts/build.sh). Exits non-zero on any finding and prints
# how long it took. Pass file name patterns to check only those: scripts/tidy.sh 'src/net/.*'
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${POSSHELL_TIDY_BUILD:-$root/build}
if [ ! -f "$build/compile_commands.json" ]; then
  echo "tidy: no $build/compile_commands.json; run scripts/build.sh first" >&2
  exit 2
fi
patterns=("$@")
[ ${#patterns[@]} -eq 0 ] && patterns=("$root/src/.*\\.cpp\$")
start=$(date +%s)
status=0
# The build's warning flags are GCC's; clang reports its own warnings, not as errors here (the
# checks are errors through .clang-tidy), and skips GCC-only ones.
run-clang-tidy -quiet -p "$build" -j "$(nproc)" \
  -extra-arg=-Wno-unknown-warning-option -extra-arg=-Wno-error \
  "${patterns[@]}" 2>&1 | sed 's/\x1b\[[0-9;]*m//g' >"$build/tidy.log" || status=$?
# Only the findings: the counts of suppressed warnings in system headers are noise.
grep -vE '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter|^clang-tidy-[0-9]+ |^Running clang-tidy|^Enabled checks' \
  "$build/tidy.log" | grep -vE '^\s*$' || true
echo "tidy: $(( $(date +%s) - start )) s"
exit "$status"
