#!/usr/bin/env bash
# Request throughput and latency of plenk-server over real connections, measured with wrk:
# POST /info (a trivial route) against a one-worker nginx serving a small file in the same
# run, and an encrypted, authorised `stat` call, each at 16 and 64 connections. The servers
# run on CPU 0 and wrk on CPU 1 when the machine has two or more. Beside requests/s, each row
# gives the server's CPU time per request (user + system, all its processes): on a machine
# that other work shares, requests/s follow the share of the core the server gets, while the
# CPU time per request stays its own cost.
# Usage: bench/server_load.sh [build dir, default build/release] [seconds per run, default 10]
set -euo pipefail

BUILD=${1:-build/release}
SECONDS_PER_RUN=${2:-10}
SERVER=$BUILD/server/plenk-server
for tool in wrk openssl curl; do
  command -v "$tool" >/dev/null || { echo "server_load: $tool is missing (apt-get install wrk openssl curl)"; exit 1; }
done
[ -x "$SERVER" ] || { echo "server_load: build $SERVER first (make build)"; exit 1; }

WORK=$(mktemp -d)
chmod 755 "$WORK" # nginx workers read the file as an unprivileged user
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

SERVER_CPU=""; CLIENT_CPU=""
if [ "$(nproc)" -ge 2 ] && command -v taskset >/dev/null; then SERVER_CPU="taskset -c 0"; CLIENT_CPU="taskset -c 1"; fi

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

PORT=$(free_port)
PLENK_SERVER_PASSWORD=bench $SERVER_CPU "$SERVER" --data-dir "$WORK/data" --port "$PORT" >"$WORK/server.log" 2>&1 &
PIDS+=($!)
PLENK_PID=$!
for _ in $(seq 100); do grep -q "listening on" "$WORK/server.log" && break; sleep 0.1; done
grep -q "listening on" "$WORK/server.log" || { cat "$WORK/server.log"; exit 1; }

NGINX_PORT=""
if command -v nginx >/dev/null; then
  NGINX_PORT=$(free_port)
  mkdir -p "$WORK/www" "$WORK/nginx"
  printf 'plenk 1.0' >"$WORK/www/info"
  cat >"$WORK/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $WORK/nginx; proxy_temp_path $WORK/nginx; fastcgi_temp_path $WORK/nginx;
  uwsgi_temp_path $WORK/nginx; scgi_temp_path $WORK/nginx;
  server { listen 127.0.0.1:$NGINX_PORT; root $WORK/www; }
}
CONF
  $SERVER_CPU nginx -c "$WORK/nginx.conf" -p "$WORK/nginx" 2>/dev/null &
  PIDS+=($!)
  NGINX_PID=$!
  sleep 0.5
fi

# The body of `stat`: the JSON text null, PKCS7-padded, AES-256-CTR under the origin the client
# uses (left-padded with "0" to 32 characters) and the installation's vector, in Base64.
ORIGIN="http://127.0.0.1:$PORT"
KEY_TEXT=$(printf '%032s' "$ORIGIN" | tr ' ' '0')
hex() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }
BODY=$(printf 'null\x0c\x0c\x0c\x0c\x0c\x0c\x0c\x0c\x0c\x0c\x0c\x0c' |
  openssl enc -aes-256-ctr -nopad -K "$(hex "$KEY_TEXT")" -iv "$(hex mkqtdzrwbhxvjnsl)" | base64 -w0)
CODE=$(printf 'bench' | md5sum | cut -d' ' -f1)

cat >"$WORK/info.lua" <<'LUA'
wrk.method = "POST"
LUA
cat >"$WORK/stat.lua" <<LUA
wrk.method = "POST"
wrk.body = "$BODY"
wrk.headers["auth_code"] = "$CODE"
LUA
STATUS=$(curl -s -o /dev/null -w '%{http_code}' -X POST -H "auth_code: $CODE" --data-binary "$BODY" "$ORIGIN/api/bench/plenk/stat")
[ "$STATUS" = 200 ] || { echo "server_load: stat answered $STATUS"; exit 1; }

# CPU time of a process and its children (nginx's worker), in clock ticks.
cpu_ticks() {
  local total=0 pid
  for pid in "$1" $(pgrep -P "$1" || true); do
    total=$((total + $(awk '{print $14 + $15}' "/proc/$pid/stat")))
  done
  echo "$total"
}
TICKS_PER_SECOND=$(getconf CLK_TCK)

run() { # name server-pid connections url [script]
  local script=()
  [ -n "${5:-}" ] && script=(-s "$5")
  local out before after
  before=$(cpu_ticks "$2")
  out=$($CLIENT_CPU wrk -t1 -c"$3" -d"${SECONDS_PER_RUN}s" --latency "${script[@]}" "$4")
  after=$(cpu_ticks "$2")
  local rps p50 p99 errors requests cpu
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p50=$(awk '$1=="50%" {print $2}' <<<"$out")
  p99=$(awk '$1=="99%" {print $2}' <<<"$out")
  requests=$(awk '/requests in/ {print $1}' <<<"$out")
  cpu=$(awk -v t=$((after - before)) -v n="$requests" -v hz="$TICKS_PER_SECOND" 'BEGIN {printf "%.1f", n ? t / hz * 1e6 / n : 0}')
  errors=$(awk '/Non-2xx|Socket errors/ {printf "%s ", $0}' <<<"$out")
  printf '| %s | %s | %s | %s | %s | %s µs | %s |\n' "$1" "$3" "$rps" "$p50" "$p99" "$cpu" "${errors:-none}"
}

echo "| case | connections | requests/s | p50 | p99 | server CPU per request | errors |"
echo "|---|---|---|---|---|---|---|"
for c in 16 64; do
  [ -n "$NGINX_PORT" ] && run "nginx, 1 worker, GET of a 9-byte file" "$NGINX_PID" "$c" "http://127.0.0.1:$NGINX_PORT/info"
  run "plenk-server POST /info" "$PLENK_PID" "$c" "$ORIGIN/info" "$WORK/info.lua"
  run "plenk-server POST /api/.../stat (encrypted)" "$PLENK_PID" "$c" "$ORIGIN/api/bench/plenk/stat" "$WORK/stat.lua"
done
