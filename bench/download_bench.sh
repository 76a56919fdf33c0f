#!/usr/bin/env bash
# Download engine benchmark. Generates a world of 3,000 objects of 1-64 KiB, 40 files of
# 100 KiB-2 MiB and one 25 MiB file, serves it with nginx on 127.0.0.1 (HTTP/1.1 keep-alive),
# and in the same run downloads it cold into an empty folder with the engine (SHA-1 checked) and
# with curl --parallel --parallel-max 50 followed by sha1sum -c, then verifies the files on disk
# with the engine and with sha1sum -c. Prints the median of 5 runs of each.
#   bash bench/download_bench.sh [build-folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${CORVANE_BENCH_RUNS:-5}
source "$root/bench/common.sh"

bench_build "$build" download_bench
bench_workdir download-bench

echo "generating the world in $work"
"$driver" generate "$work/world" "$work/list.txt"
bench_nginx "$work/world"

bench_load
"$driver" compare "$work/list.txt" "http://127.0.0.1:$port" "$work" "$runs"
bench_load
