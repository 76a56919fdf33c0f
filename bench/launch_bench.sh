#!/usr/bin/env bash
# The launch benchmark: builds what is missing and runs the driver against the local mirror with
# releases of 1,000, 3,000, 10,000 and 30,000 assets and 60 libraries, 5 rounds each:
#   launch_bench.sh [runs] [asset counts, comma-separated] [libraries] [warm]
# "warm" installs once and measures only the two warm roads beside the bare JVM.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
"$root/build/bench/launch_bench" "${1:-5}" "${2:-1000,3000,10000,30000}" "${3:-60}" ${4:+"$4"}
