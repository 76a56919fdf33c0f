#!/usr/bin/env bash
# Download engine benchmark. Generates a world of 3,000 objects of 1-64 KiB, 40 files of
# 100 KiB-2 MiB and one 25 MiB file, serves it with nginx on 127.0.0.1 (HTTP/1.1 keep-alive),
# and in the same run downloads it cold into an empty folder with the engine (SHA-1 checked) and
# with curl --parallel --parallel-max 50 followed by sha1sum -c, then verifies the files on disk
# with the engine and with sha1sum -c. The same nginx serves the world over TLS with HTTP/2 as
# well (a certificate of a CA made here): the engine, trusting the CA by SSL_CERT_FILE, beside
# curl --http2 --parallel --cacert and sha1sum -c. Prints the median of 5 runs of each.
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

# The TLS case's CA and the server certificate it signed (P-256 keys, valid for two days).
tls_certificates() {
  local ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  openssl req -x509 "${ec[@]}" -keyout "$work/ca.key" -out "$work/ca.pem" -days 2 \
    -subj "/CN=corvane bench CA" -addext basicConstraints=critical,CA:TRUE \
    -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
  openssl req "${ec[@]}" -keyout "$work/server.key" -out "$work/server.csr" \
    -subj "/CN=127.0.0.1" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' >"$work/server.ext"
  openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
    -set_serial 2 -days 2 -extfile "$work/server.ext" -out "$work/server.pem" 2>/dev/null
}
tls_certificates
tls_port=$("$driver" free-port)
bench_nginx "$work/world" "  server {
    listen 127.0.0.1:$tls_port ssl http2;
    ssl_certificate $work/server.pem;
    ssl_certificate_key $work/server.key;
    root $work/world;
  }"

bench_load
"$driver" compare "$work/list.txt" "http://127.0.0.1:$port" "$work" "$runs" \
  "https://127.0.0.1:$tls_port" "$work/ca.pem"
bench_load
