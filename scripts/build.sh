#!/usr/bin/env bash
# Configures and builds one build folder: build.sh [folder] [extra cmake arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build}
shift || true
cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" --parallel "${CORVANE_BUILD_JOBS:-$(nproc)}"
