#!/usr/bin/env bash
# The link bench: a cold launch over a real link with delay, a bandwidth limit and a queue, beside
# curl fetching the same files. Run as root (network namespaces):
#   bash bench/link/link_bench.sh [rounds] [links] [build-folder]
# rounds: 3 unless given; links: a comma-separated choice of near, far and fat (all three unless
# given). CORVANE_LINK_CLI names another corvane-cli to measure (an older build, say) in place of
# the one built here. CORVANE_LINK_KEEP=<folder> keeps the server's access log, the launcher's
# output and the runs' start times there. See README.md beside this file for the link, the
# figures and the cleanup.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
rounds=${1:-3}
links=${2:-near,far,fat}
build=${3:-$root/build-link}

if [[ $(id -u) -ne 0 ]]; then
  echo "the link bench makes network namespaces: run it as root" >&2
  exit 2
fi
bash "$root/scripts/install-deps.sh" --link
# CORVANE_LINK_SKIP_BUILD=1 takes the build folder as it is (one another build is still using).
if [[ "${CORVANE_LINK_SKIP_BUILD:-0}" != 1 ]]; then
  CORVANE_BUILD_TARGETS="corvane-cli corvane-mirror" \
    bash "$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cli=${CORVANE_LINK_CLI:-$build/src/cli/corvane-cli}
mirror=$(find "$build" -name corvane-mirror -type f -perm -u+x | head -n1)
demo_jar=$(find "$build" -name demo-game.jar | head -n1)

# Everything made here carries this run's tag; the cleanup removes it by the names and pids kept.
tag="cvl$$"
ns_client="$tag-c" ns_server="$tag-s" ns_wire="$tag-w"
work=$(mktemp -d "/tmp/corvane-link-XXXXXX")
chmod 755 "$work" # nginx workers run as another user
namespaces=()
pids=()
cleanup() {
  local pid ns
  if [[ -n "${CORVANE_LINK_KEEP:-}" ]]; then
    mkdir -p "$CORVANE_LINK_KEEP"
    cp "$work"/{access.log,launcher.log,runs.log,results.tsv} "$CORVANE_LINK_KEEP"/ 2>/dev/null ||
      true
  fi
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pidfile in "$work"/*.pid; do
    [[ -f "$pidfile" ]] && kill "$(cat "$pidfile" 2>/dev/null)" 2>/dev/null || true
  done
  sleep 0.2
  for ns in "${namespaces[@]}"; do ip netns del "$ns" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- the link ------------------------------------------------------------------------------------
# client c0 ==veth== [wire: bridge brc: cw + tapa] vde_switch --hub (tapa) == wirefilter ==
# tap://tapb [bridge brs: tapb + sw] ==veth== s0 server
for ns in "$ns_client" "$ns_server" "$ns_wire"; do
  ip netns add "$ns"
  namespaces+=("$ns")
done
client_ip=10.203.0.1 server_ip=10.203.0.2
ip link add c0 netns "$ns_client" type veth peer name cw netns "$ns_wire"
ip link add s0 netns "$ns_server" type veth peer name sw netns "$ns_wire"
ip -n "$ns_wire" link add brc type bridge
ip -n "$ns_wire" link add brs type bridge
ip -n "$ns_wire" tuntap add dev tapa mode tap
ip -n "$ns_wire" tuntap add dev tapb mode tap
ip -n "$ns_wire" link set cw master brc
ip -n "$ns_wire" link set tapa master brc
ip -n "$ns_wire" link set sw master brs
ip -n "$ns_wire" link set tapb master brs
for dev in lo brc brs cw sw tapa tapb; do ip -n "$ns_wire" link set "$dev" up; done
ip -n "$ns_client" addr add "$client_ip/24" dev c0
ip -n "$ns_server" addr add "$server_ip/24" dev s0
for ns in "$ns_client" "$ns_server"; do
  ip -n "$ns" link set lo up
  # No run starts from the window that the one before it learnt.
  ip netns exec "$ns" sysctl -qw net.ipv4.tcp_no_metrics_save=1
done
ip -n "$ns_client" link set c0 up
ip -n "$ns_server" link set s0 up
# Static neighbours: no address resolution crosses the wire during a run.
client_mac=$(ip -n "$ns_client" -br link show c0 | awk '{print $3}')
server_mac=$(ip -n "$ns_server" -br link show s0 | awk '{print $3}')
ip -n "$ns_client" neigh replace "$server_ip" lladdr "$server_mac" dev c0 nud permanent
ip -n "$ns_server" neigh replace "$client_ip" lladdr "$client_mac" dev s0 nud permanent
# The wire's two programs run ahead of everything else on the machine, so that a busy machine
# slows the clients, as it would, and not the link they are measured on.
ip netns exec "$ns_wire" nice -n -15 vde_switch --daemon --hub --tap tapa --sock "$work/switch" \
  --pidfile "$work/switch.pid" </dev/null >"$work/switch.log" 2>&1

# The launcher fetches plain http only from loopback: its loopback ports are mapped across the wire.
http_port=18080 https_port=18443
ip netns exec "$ns_client" sysctl -qw net.ipv4.conf.all.route_localnet=1
ip netns exec "$ns_client" sysctl -qw net.ipv4.conf.c0.route_localnet=1
ip netns exec "$ns_client" nft -f - <<NFT
table ip corvane_link {
  chain out {
    type nat hook output priority -100;
    ip daddr 127.0.0.1 tcp dport { $http_port, $https_port } dnat to $server_ip;
  }
  chain post {
    type nat hook postrouting priority 100;
    ip daddr $server_ip masquerade;
  }
}
NFT

# wirefilter: one per link, both directions delayed by `delay` ms and limited to `rate` bytes/s,
# behind a queue of one bandwidth-delay product.
set_link() { # name delay_ms rate_bytes_per_s
  if [[ -f "$work/wire.pid" ]]; then
    kill "$(cat "$work/wire.pid")" 2>/dev/null || true
    rm -f "$work/wire.pid"
    sleep 0.3
  fi
  local queue=$(($3 * 2 * $2 / 1000))
  if ! ip netns exec "$ns_wire" nice -n -15 wirefilter -v "$work/switch:tap://tapb" \
    -d "$2" -b "$3" -c "$queue" --daemon --pidfile "$work/wire.pid" \
    </dev/null >>"$work/wire.log" 2>&1; then
    echo "wirefilter did not start for the $1 link:" >&2
    cat "$work/wire.log" >&2
    exit 1
  fi
  for _ in $(seq 50); do [[ -s "$work/wire.pid" ]] && break; sleep 0.1; done
  sleep 0.5
}

# --- the worlds and the server -------------------------------------------------------------------
# 3,000 assets of 16 KiB, 52 libraries of about 256 KiB and an 8 MiB client JAR (the demo game
# with a stored entry that does not compress): about 68 MiB.
mkdir -p "$work/pad"
head -c $((8 * 1024 * 1024)) /dev/urandom >"$work/pad/padding.bin"
cp "$demo_jar" "$work/client.jar"
(cd "$work/pad" && jar --update --no-compress --file "$work/client.jar" padding.bin)
world() { # folder base-url
  "$mirror" --generate-only --base-url "$2" --dir "$1" --print-env --assets 3000 \
    --asset-size 16384 --libraries 49 --library-size 262144 --client-jar "$work/client.jar" \
    >"$1.env"
}
world "$work/h1" "http://127.0.0.1:$http_port"
world "$work/h2" "https://127.0.0.1:$https_port"

# The HTTPS server's CA and certificate (P-256, valid for two days).
ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
openssl req -x509 "${ec[@]}" -keyout "$work/ca.key" -out "$work/ca.pem" -days 2 \
  -subj "/CN=corvane link bench CA" -addext basicConstraints=critical,CA:TRUE \
  -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
openssl req "${ec[@]}" -keyout "$work/server.key" -out "$work/server.csr" -subj "/CN=127.0.0.1" \
  2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' >"$work/server.ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -set_serial 2 \
  -days 2 -extfile "$work/server.ext" -out "$work/server.pem" 2>/dev/null

cat >"$work/nginx.conf" <<CONF
worker_processes 4;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 4096; }
http {
  log_format link '\$msec \$request_time \$server_protocol \$status \$body_bytes_sent \$uri \$connection';
  access_log $work/access.log link;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 65;
  keepalive_requests 100000;
  default_type application/octet-stream;
  client_body_temp_path $work/client_body;
  server {
    listen $server_ip:$http_port;
    root $work/h1/www;
  }
  server {
    listen $server_ip:$https_port ssl http2;
    ssl_certificate $work/server.pem;
    ssl_certificate_key $work/server.key;
    root $work/h2/www;
  }
}
CONF
ip netns exec "$ns_server" /usr/sbin/nginx -p "$work" -e "$work/nginx-error.log" \
  -c "$work/nginx.conf" -g 'daemon off;' &
pids+=($!)

# What curl fetches: every file of the release and the three documents the launcher reads first.
curl_list() { # world-folder -> curl config
  local base manifest document index
  base=$(head -n1 "$1.env")
  manifest="$base/meta/mc/game/version_manifest_v2.json"
  local read_json='import json,sys; d=json.load(open(sys.argv[1])); print(eval(sys.argv[2]))'
  document=$(python3 -c "$read_json" "$1/www/meta/mc/game/version_manifest_v2.json" \
    'd["versions"][0]["url"]')
  index=$(python3 -c "$read_json" "$1/www/${document#"$base"/}" 'd["assetIndex"]["url"]')
  {
    printf 'url = "%s"\noutput = "meta/manifest.json"\n' "$manifest"
    printf 'url = "%s"\noutput = "meta/version.json"\n' "$document"
    printf 'url = "%s"\noutput = "meta/index.json"\n' "$index"
    awk -F'\t' '{ printf "url = \"%s\"\noutput = \"%s\"\n", $1, $4 }' "$1/files.tsv"
  } >"$1.curl"
  echo "$1/www/${document#"$base"/}" >"$1.document"
}
curl_list "$work/h1"
curl_list "$work/h2"
set_link near 20 12500000
ready=0
for _ in $(seq 50); do
  if ip netns exec "$ns_client" curl -s --max-time 2 -o /dev/null \
    "http://127.0.0.1:$http_port/meta/mc/game/version_manifest_v2.json"; then
    ready=1
    break
  fi
  sleep 0.2
done
if ((ready == 0)); then
  echo "the server does not answer across the link" >&2
  exit 1
fi

# --- the runs ------------------------------------------------------------------------------------
wire_bytes() { # bytes through the client's end of the link, both ways
  local stats=/sys/class/net/c0/statistics
  ip netns exec "$ns_client" sh -c "echo \$((\$(cat $stats/rx_bytes) + \$(cat $stats/tx_bytes)))"
}

config=$(tr -d ' \n' <<'JSON'
{"launcher":{"auto_check_update":true,"show_announcements_on_startup":false,"dark_mode":true,
 "animations_enabled":true},"java":{"jvm_path":"","max_memory_mb":1024,"java_args":""},
 "accounts":[{"id":"a","username":"Bench","account_type":"offline"}],
 "instances":[{"id":1,"name":"Bench","version":"1.20.1","game_version":"1.20.1",
 "instance_name":"Vanilla","modpack_id":"bench"}],"modpacks":[{"id":"bench","name":"Bench",
 "icon":""}],"selected_account":{"id":"a","type":"offline"}}
JSON
)

# A cold launch into an empty launcher folder (the per-user folders, where the Java found is kept,
# stay); the time from its start to its line that the game is being started.
run_corvane() { # protocol (h1|h2) -> "seconds wire-bytes"
  local world="$work/$1" launcher="$work/run/launcher" users="$work/users-$1"
  rm -rf "$work/run"
  mkdir -p "$launcher/.modpacks/Bench/Vanilla" "$users/appdata" "$users/local" "$users/home"
  cp "$cli" "$launcher/corvane-cli"
  printf '%s' "$config" >"$launcher/config.json"
  cp "$(cat "$world.document")" "$launcher/.modpacks/Bench/Vanilla/1.20.1.json"
  local vars=(APPDATA="$users/appdata" LOCALAPPDATA="$users/local" USERPROFILE="$users/home"
    SSL_CERT_FILE="$work/ca.pem")
  while read -r line; do
    [[ $line == export\ * ]] && vars+=("${line#export }")
  done <"$world.env"
  local before spawned="" start line fd pid
  before=$(wire_bytes)
  start=$EPOCHREALTIME
  exec {fd}< <(cd "$launcher" &&
    ip netns exec "$ns_client" env "${vars[@]}" ./corvane-cli launch --instance-id 1 2>&1)
  pid=$!
  while IFS= read -r -u "$fd" line; do
    echo "$line" >>"$work/launcher.log"
    if [[ -z $spawned && $line == *" spawn_java_process step="* ]]; then spawned=$EPOCHREALTIME; fi
  done
  exec {fd}<&-
  if ! wait "$pid" || [[ -z $spawned ]]; then
    echo "the launch over $1 failed; its output:" >&2
    tail -n 30 "$work/launcher.log" >&2
    exit 1
  fi
  echo "$(python3 -c "print(f'{$spawned - $start:.3f}')") $(($(wire_bytes) - before))"
}

run_curl() { # protocol (h1|h2) -> "seconds wire-bytes"
  local args=(--parallel --parallel-max 50)
  [[ $1 == h2 ]] && args=(--http2 --parallel --parallel-max 100 --cacert "$work/ca.pem")
  rm -rf "$work/run"
  mkdir -p "$work/run"
  local before start end
  before=$(wire_bytes)
  start=$EPOCHREALTIME
  (cd "$work/run" &&
    ip netns exec "$ns_client" curl -sS --no-progress-meter --fail --create-dirs "${args[@]}" \
      -K "$work/$1.curl")
  end=$EPOCHREALTIME
  echo "$(python3 -c "print(f'{$end - $start:.3f}')") $(($(wire_bytes) - before))"
}

declare -A delay_of=([near]=20 [far]=75 [fat]=75)
declare -A rate_of=([near]=12500000 [far]=2500000 [fat]=12500000)
IFS=, read -r -a chosen <<<"$links"
for link in "${chosen[@]}"; do
  [[ -n ${delay_of[$link]:-} ]] || { echo "unknown link $link (near, far, fat)" >&2; exit 2; }
done

# Once, untimed: the per-user folders learn the Java, and the server's files are read into memory.
run_corvane h1 >/dev/null
run_corvane h2 >/dev/null

results="$work/results.tsv"
: >"$results"
echo "load average (1, 5, 15 min) before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
clients=("corvane-cli HTTP/1.1:run_corvane h1" "corvane-cli HTTPS+HTTP/2:run_corvane h2"
  "curl, 50 connections:run_curl h1" "curl, HTTP/2, 100 streams:run_curl h2")
for round in $(seq "$rounds"); do
  for link in "${chosen[@]}"; do
    set_link "$link" "${delay_of[$link]}" "${rate_of[$link]}"
    # Interleaved: each round starts with another client.
    for k in 0 1 2 3; do
      entry=${clients[$(((k + round - 1) % 4))]}
      echo "$EPOCHREALTIME $round $link ${entry%%:*}" >>"$work/runs.log"
      read -r seconds bytes < <(${entry#*:})
      printf '%s\t%s\t%s\t%s\t%s\n' "$round" "$link" "${entry%%:*}" "$seconds" "$bytes" >>"$results"
      echo "round $round, $link: ${entry%%:*} $seconds s, $bytes bytes on the wire"
    done
  done
done
echo "load average (1, 5, 15 min) after: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"

python3 - "$results" "$links" <<'PY'
import statistics, sys
rows = [l.rstrip("\n").split("\t") for l in open(sys.argv[1]) if l.strip()]
delay = {"near": 20, "far": 75, "fat": 75}
rate = {"near": 12.5e6, "far": 2.5e6, "fat": 12.5e6}
title = {"near": "near: 20 ms each way, 100 Mbit/s", "far": "far: 75 ms each way, 20 Mbit/s",
         "fat": "far and fat: 75 ms each way, 100 Mbit/s"}
clients = ["corvane-cli HTTP/1.1", "corvane-cli HTTPS+HTTP/2", "curl, 50 connections",
           "curl, HTTP/2, 100 streams"]
print()
print("Each run: its time, its ratio to the better curl run of its round and to the link's floor")
floors = {}
for link in sys.argv[2].split(","):
    mine = [r for r in rows if r[1] == link]
    # bytes on the wire (the fewest any run moved) / rate + 3 round trips
    floors[link] = min(int(r[4]) for r in mine) / rate[link] + 3 * 2 * delay[link] / 1000
    for rnd in sorted({r[0] for r in mine}, key=int):
        these = {r[2]: float(r[3]) for r in mine if r[0] == rnd}
        best_curl = min(these[c] for c in clients[2:])
        print(f"  round {rnd}, {link}: " + "; ".join(
            f"{c} {these[c]:.2f} s ({these[c] / best_curl:.2f}x curl, "
            f"{these[c] / floors[link]:.2f}x floor)" for c in clients))
print()
print("Medians: | link | bandwidth floor | " + " | ".join(clients) + " |")
print("|---|---|" + "---|" * len(clients))
for link in sys.argv[2].split(","):
    mine = [r for r in rows if r[1] == link]
    med = {c: statistics.median(float(r[3]) for r in mine if r[2] == c) for c in clients}
    best_curl = min(med[c] for c in clients[2:])
    cells = []
    for c in clients:
        cell = f"{med[c]:.1f} s"
        if c.startswith("corvane"):
            cell += f" ({med[c] / best_curl:.2f}x curl, {med[c] / floors[link]:.2f}x floor)"
        cells.append(cell)
    print(f"| {title[link]} | {floors[link]:.1f} s | " + " | ".join(cells) + " |")
PY
