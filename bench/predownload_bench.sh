#!/usr/bin/env bash
# Library pre-download benchmark. Generates 300 libraries of 5-500 KiB, serves them with nginx on
# 127.0.0.1, and in the same run fetches them cold into an empty game folder with the cold
# preflight (8 in flight, SHA-1 checked) and with curl --parallel --parallel-max 8 followed by
# sha1sum -c, and runs the warm preflight with every library in a shared root. Prints the median
# of 5 runs of each.
#   bash bench/prepredownload_bench.sh [build-folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${CORVANE_BENCH_RUNS:-5}

bash "$root/scripts/install-deps.sh" --bench
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target predownload_bench --parallel "${CORVANE_BUILD_JOBS:-$(nproc)}"
driver="$build/bench/predownload_bench"

work=$(mktemp -d /tmp/corvane-predownload-bench-XXXXXX)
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

"$driver" compare "$work/list.txt" "http://127.0.0.1:$port" "$work" "$work/world" "$runs"
