#!/usr/bin/env bash
# Game file installer benchmark. Generates a version of 3,000 assets of 1-64 KiB, 60 libraries of
# 100 KiB-2 MiB, 3 native JARs and a 25 MiB client JAR, serves it with nginx on 127.0.0.1, and
# times, median of 5 runs: (a) a cold installation into an empty game folder beside the download
# engine alone on the same file list; (b) a second installation with everything present beside
# `xargs -P N sha1sum` over the same files (N = cores, at most 8).
#   bash bench/install_bench.sh [build-folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${CORVANE_BENCH_RUNS:-5}

bash "$root/scripts/install-deps.sh" --bench
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target install_bench --parallel "${CORVANE_BUILD_JOBS:-$(nproc)}"
driver="$build/bench/install_bench"

work=$(mktemp -d /tmp/corvane-install-bench-XXXXXX)
chmod 755 "$work" # nginx workers run as another user when started by root
nginx_pid=
cleanup() {
  if [[ -n "$nginx_pid" ]]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "generating the world in $work"
"$driver" generate "$work/world" "$work/list.txt"

port=$("$driver" free-port)
cat >"$work/nginx.conf" <<CONF
worker_processes 2;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 65;
  keepalive_requests 100000;
  default_type application/octet-stream;
  client_body_temp_path $work/client_body;
  server {
    listen 127.0.0.1:$port;
    root $work/world;
  }
}
CONF
/usr/sbin/nginx -p "$work" -e "$work/error.log" -c "$work/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
for _ in $(seq 100); do
  if curl -s -o /dev/null "http://127.0.0.1:$port/list-missing"; then break; fi
  sleep 0.05
done

"$driver" compare "$work/list.txt" "http://127.0.0.1:$port" "$work" "$runs"
