#!/usr/bin/env bash
# Sets up, builds and runs every test (unit, service and page tests). In CI (CI=true), or with
# POSSHELL_TIDY=1, clang-tidy then checks src/ (scripts/tidy.sh). In CI, or with
# POSSHELL_SANITIZE_TESTS=1, the tests that need no browser run a second time in an
# AddressSanitizer + UndefinedBehaviorSanitizer build (build-asan/). In CI every fuzz target then
# runs for 30 s (scripts/fuzz.sh; POSSHELL_FUZZ_SECONDS to change). Every CI build treats
# warnings as errors.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
. "$root/scripts/env.sh"
posshell_ensure_display
trap '[ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true' EXIT
cd "$root/build"
ctest --output-on-failure -j"${POSSHELL_TEST_JOBS:-2}" --timeout 600 "$@"

if [ "${CI:-}" = "true" ] || [ "${POSSHELL_TIDY:-0}" = "1" ]; then
  echo "== clang-tidy over src/"
  "$root/scripts/tidy.sh"
fi

if [ "${CI:-}" = "true" ] || [ "${POSSHELL_SANITIZE_TESTS:-0}" = "1" ]; then
  echo "== sanitizer build (ASan + UBSan): tests without the browser"
  asan_args=()
  if command -v ccache >/dev/null; then
    asan_args+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
  fi
  cmake -S "$root" -B "$root/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DPOSSHELL_SANITIZE=ON -DPOSSHELL_BENCH=OFF -DPOSSHELL_WERROR=ON "${asan_args[@]}" >/dev/null
  cmake --build "$root/build-asan" -j"$(nproc)"
  cd "$root/build-asan"
  # LeakSanitizer is on: tests/lsan.supp names the few allocations Qt and the system libraries
  # keep for the whole process. These tests draw no GL: without GLX the offscreen platform loads
  # no Mesa driver, whose per-process state the leak check would report. The desktop tests run
  # the whole shell with its browser, whose Chromium code the sanitizer does not understand (it
  # reports Chromium's own sized deletes): like the page tests, they run in build/.
  ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions="$root/tests/lsan.supp" \
    QT_QPA_OFFSCREEN_NO_GLX=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --output-on-failure -j"${POSSHELL_TEST_JOBS:-2}" --timeout 900 -LE "page|package|desktop"
fi

if [ "${CI:-}" = "true" ]; then
  echo "== fuzz targets, ${POSSHELL_FUZZ_SECONDS:-30} s each"
  # A new finding is printed with its input (build-fuzz/artifacts/<target>/) but does not fail
  # the run: 30 s of random search is not repeatable. Fix it, then keep the input under
  # fuzz/<target>/regressions/, which CTest replays and which does fail the run.
  if ! "$root/scripts/fuzz.sh" "${POSSHELL_FUZZ_SECONDS:-30}"; then
    echo "warning: a fuzz target found a failing input; see build-fuzz/artifacts/"
  fi
fi
