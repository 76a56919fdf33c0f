#!/usr/bin/env bash
# Game file installer benchmark. Generates a version of 3,000 assets of 1-64 KiB, 60 libraries of
# 100 KiB-2 MiB, 3 native JARs and a 25 MiB client JAR, serves it with nginx on 127.0.0.1, and
# times, median of 5 runs: (a) a cold installation into an empty game folder beside the download
# engine alone on the same file list; (b) a second installation with everything present beside
# `xargs -P N sha1sum` over the same files (N = cores, at most 8); (c) the start of an installation
# with 5,000, 20,000 and 80,000 missing assets (its time per asset stays flat).
#   bash bench/install_bench.sh [build-folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${CORVANE_BENCH_RUNS:-5}
source "$root/bench/common.sh"

bench_build "$build" install_bench
bench_workdir install-bench

echo "generating the world in $work"
"$driver" generate "$work/world" "$work/list.txt"
bench_nginx "$work/world"

bench_load
"$driver" compare "$work/list.txt" "http://127.0.0.1:$port" "$work" "$runs"
"$driver" start-scaling "$work/scaling" "$runs"
bench_load
