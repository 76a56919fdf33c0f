#!/usr/bin/env bash
# Configures and builds one build folder: build.sh [folder] [extra cmake arguments...]
# CORVANE_BUILD_TARGETS (space-separated) builds only those targets and what they need.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build}
shift || true
cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
targets=()
for t in ${CORVANE_BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$dir" --parallel "${CORVANE_BUILD_JOBS:-$(nproc)}" "${targets[@]}"
