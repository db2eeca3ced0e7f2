#!/usr/bin/env bash
# Configures and builds posshell into build/ (the program is build/posshell).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
type=${POSSHELL_BUILD_TYPE:-RelWithDebInfo}
# CI builds with warnings as errors; elsewhere the build keeps whatever it was configured with,
# so running the shell after the tests does not rebuild everything.
args=()
[ "${CI:-}" = "true" ] && args+=(-DPOSSHELL_WERROR=ON)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="$type" "${args[@]}" >/dev/null
cmake --build build -j"$(nproc)"
