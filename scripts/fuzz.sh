#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz/) and runs each for the given seconds
# (default 300), one after another. Pass target names after the seconds to run only those:
#   scripts/fuzz.sh 600 rmf expression
# Each target starts from its seed corpus (fuzz/<target>/corpus) plus what earlier runs found
# (build-fuzz/corpus/<target>); a failing input is written to build-fuzz/artifacts/<target>/
# and the script exits non-zero. Keep it as fuzz/<target>/regressions/<name> once fixed.
# POSSHELL_FUZZ_ARGS adds libFuzzer options (e.g. "-len_control=0 -max_len=65536").
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-300}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(console_fields dialog ini mqtt_packet rmf expression escpos_raster form command_params
    page_path)
fi
build="$root/build-fuzz"
args=()
[ "${CI:-}" = "true" ] && args+=(-DPOSSHELL_WERROR=ON)
if command -v ccache >/dev/null; then
  args+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DPOSSHELL_FUZZ=ON \
  -DPOSSHELL_TESTS=OFF -DPOSSHELL_BENCH=OFF "${args[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]/#/fuzz_}"

# The parsers log what they refuse; at fuzzing speed that is only noise.
export QT_LOGGING_RULES='*.debug=false;*.info=false;*.warning=false'
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
failed=0
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  artifacts="$build/artifacts/$t"
  mkdir -p "$corpus" "$artifacts"
  echo "== fuzz: $t for ${seconds}s"
  if ! "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len=16384 -print_final_stats=1 -artifact_prefix="$artifacts/" ${POSSHELL_FUZZ_ARGS:-} \
      "$corpus" "$root/fuzz/$t/corpus" 2>"$build/fuzz-$t.log"; then
    failed=1
    tail -n 60 "$build/fuzz-$t.log"
    echo "fuzz: $t FAILED; inputs in $artifacts"
  else
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)' \
      "$build/fuzz-$t.log" | sed 's/^/  /'
    grep -E '^#[0-9]+.*(DONE|cov:)' "$build/fuzz-$t.log" | tail -n 1 | sed 's/^/  /'
  fi
done
exit "$failed"
