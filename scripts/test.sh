#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once in a normal build, once under
# AddressSanitizer and UndefinedBehaviorSanitizer (skip that pass with CORVANE_SKIP_SANITIZE=1),
# and once cross-built for Windows and run under wine (skip it with CORVANE_SKIP_WINDOWS=1).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
jobs=${CORVANE_TEST_JOBS:-$(nproc)}

bash "$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
(cd "$root/build" && ctest --output-on-failure --timeout 600 -j "$jobs")

if [[ "${CORVANE_SKIP_SANITIZE:-0}" != 1 ]]; then
  bash "$root/scripts/build.sh" "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON \
    -DCORVANE_BUILD_BENCH=OFF
  (cd "$root/build-asan" &&
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --output-on-failure --timeout 900 -j "$jobs")
fi

if [[ "${CORVANE_SKIP_WINDOWS:-0}" != 1 ]]; then
  bash "$root/scripts/windows-tests.sh"
fi
