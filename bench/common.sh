#!/usr/bin/env bash
# Shared set-up of the benchmarks that serve a generated world with nginx on 127.0.0.1: the build
# of the driver, the work folder with its cleanup, the server, and the machine load beside the
# figures. Source it from a bench script that has set -euo pipefail and `root`.
#   bench_build <build-folder> <target>    sets `driver`
#   bench_workdir <name>                   sets `work`, removed (and nginx stopped) on exit
#   bench_nginx <document-root> [extra]    sets `port`; extra is more nginx text inside http { }
#   bench_load                             prints the load average

bench_build() {
  bash "$root/scripts/install-deps.sh" --bench
  cmake -S "$root" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$1" --target "$2" --parallel "${CORVANE_BUILD_JOBS:-$(nproc)}"
  driver="$1/bench/$2"
}

bench_nginx_pid=
bench_cleanup() {
  if [[ -n "$bench_nginx_pid" ]]; then
    kill "$bench_nginx_pid" 2>/dev/null || true
    wait "$bench_nginx_pid" 2>/dev/null || true
  fi
  if [[ -n "${work:-}" ]]; then rm -rf "$work"; fi
}

bench_workdir() {
  work=$(mktemp -d "/tmp/corvane-$1-XXXXXX")
  chmod 755 "$work" # nginx workers run as another user when started by root
  trap bench_cleanup EXIT
}

# HTTP/1.1 keep-alive with sendfile; waits until the server answers.
bench_nginx() {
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
    root $1;
  }
${2:-}
}
CONF
  /usr/sbin/nginx -p "$work" -e "$work/error.log" -c "$work/nginx.conf" -g 'daemon off;' &
  bench_nginx_pid=$!
  for _ in $(seq 100); do
    if curl -s -o /dev/null "http://127.0.0.1:$port/list-missing"; then return 0; fi
    sleep 0.05
  done
  echo "nginx did not answer on 127.0.0.1:$port" >&2
  return 1
}

bench_load() {
  echo "load average (1, 5, 15 min): $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
}
