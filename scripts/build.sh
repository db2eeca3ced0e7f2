#!/usr/bin/env bash
# Configures and builds posshell into build/ (the program is build/posshell).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
type=${POSSHELL_BUILD_TYPE:-RelWithDebInfo}
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="$type" -DPOSSHELL_WERROR="$werror" >/dev/null
cmake --build build -j"$(nproc)"
