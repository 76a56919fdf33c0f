#!/usr/bin/env bash
# The launch benchmark: builds what is missing and runs the driver against the local mirror with a
# release of 3,000 assets and 60 libraries, 5 runs: launch_bench.sh [runs] [assets] [libraries]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
"$root/build/bench/launch_bench" "${1:-5}" "${2:-3000}" "${3:-60}"
