#!/usr/bin/env bash
# Cross-builds the 64-bit Windows program build-win/src/cli/corvane-cli.exe with mingw-w64:
# installs the mingw and wine packages when missing, builds the Windows libraries
# (scripts/windows-deps.sh) and then the project.
# Usage: build-windows.sh [extra cmake arguments...]
# CORVANE_BUILD_TARGETS (space-separated) builds only those targets (default: corvane-cli);
# "all" builds everything, tests included.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
win=${CORVANE_WIN_BUILD:-$root/build-win}

bash "$root/scripts/install-deps.sh" --windows
bash "$root/scripts/windows-deps.sh" "$win"
# The tests are listed at build time by running them, under wine.
source "$root/scripts/wine-env.sh" "$win"

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$win" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCORVANE_WIN_DEPS="$win/deps" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_BUILD_BENCH=OFF "${launcher[@]}" "$@" >/dev/null
targets=()
for t in ${CORVANE_BUILD_TARGETS:-corvane-cli}; do
  [[ $t == all ]] || targets+=(--target "$t")
done
cmake --build "$win" --parallel "${CORVANE_BUILD_JOBS:-$(nproc)}" "${targets[@]}"
