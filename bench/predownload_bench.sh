#!/usr/bin/env bash
# Library pre-download benchmark. Generates 300 libraries of 5-500 KiB, serves them with nginx on
# 127.0.0.1, and in the same run fetches them cold into an empty game folder with the cold
# preflight (8 in flight, SHA-1 checked) and with curl --parallel --parallel-max 8 followed by
# sha1sum -c, and runs the warm preflight with every library in a shared root. Prints the median
# of 5 runs of each.
#   bash bench/predownload_bench.sh [build-folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${CORVANE_BENCH_RUNS:-5}
source "$root/bench/common.sh"

bench_build "$build" predownload_bench
bench_workdir predownload-bench

echo "generating the world in $work"
"$driver" generate "$work/world" "$work/list.txt"
bench_nginx "$work/world"

bench_load
"$driver" compare "$work/list.txt" "http://127.0.0.1:$port" "$work" "$work/world" "$runs"
bench_load
