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
# ccache, when installed, keeps rebuilds of a fresh checkout or a second work tree short.
if command -v ccache >/dev/null; then
  args+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1 CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="$type" "${args[@]}" >/dev/null
cmake --build build -j"$(nproc)"
