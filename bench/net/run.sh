#!/usr/bin/env bash
# Relay benchmark: wrk with 256 connections straight at a fast local target, through nginx (the
# reference relay, when installed: scripts/setup-bench-reference.sh) and through the shell's relay
# to the same target, in one run. Prints requests/s of each, the ratios, errors, the shell's
# memory before and after and the main thread's longest timer gap under load.
# Usage: bench/net/run.sh [seconds=30] [connections=256]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${POSSHELL_BUILD:-$root/build}
secs=${1:-30}
conns=${2:-256}
command -v wrk >/dev/null || { echo "wrk is missing (scripts/setup.sh installs it)" >&2; exit 1; }
if [ ! -x "$build/bench/net/net_bench_shell" ] || [ ! -x "$build/bench/net/net_bench_target" ]; then
  [ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target net_bench_shell net_bench_target -j2 >/dev/null
fi
work=$(mktemp -d)
cleanup() {
  exec 3>&- 4>&- 2>/dev/null || true
  [ -n "${shell_pid:-}" ] && kill "$shell_pid" 2>/dev/null || true
  [ -n "${target_pid:-}" ] && kill "$target_pid" 2>/dev/null || true
  [ -n "${nginx_pid:-}" ] && kill "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkfifo "$work/target.in" "$work/shell.in"
"$build/bench/net/net_bench_target" <"$work/target.in" >"$work/target.out" &
target_pid=$!
exec 3>"$work/target.in"
for _ in $(seq 50); do [ -s "$work/target.out" ] && break; sleep 0.1; done
target_port=$(head -1 "$work/target.out")
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
relay_port=$(free_port)

# The reference relay: nginx with one worker per core and kept connections to the target, as a
# well-tuned reverse proxy is run.
nginx_url=""
if command -v nginx >/dev/null || [ -x /usr/sbin/nginx ]; then
  nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
  nginx_port=$(free_port)
  mkdir -p "$work/nginx"
  cat >"$work/nginx/nginx.conf" <<EOF
worker_processes auto;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  upstream target { server 127.0.0.1:$target_port; keepalive 512; }
  server {
    listen 127.0.0.1:$nginx_port;
    location / { proxy_pass http://target/api; proxy_http_version 1.1; proxy_set_header Connection ""; }
  }
}
EOF
  "$nginx_bin" -c "$work/nginx/nginx.conf" -p "$work/nginx" 2>>"$work/nginx/error.log" &
  nginx_pid=$!
  for _ in $(seq 50); do curl -sf "http://127.0.0.1:$nginx_port/?body=abc" >/dev/null 2>&1 && break; sleep 0.1; done
  nginx_url="http://127.0.0.1:$nginx_port/?body=abc"
fi

"$build/bench/net/net_bench_shell" "$relay_port" "http://127.0.0.1:$target_port/api" ${POSSHELL_NET_BENCH_MODE:-} \
  <"$work/shell.in" >"$work/shell.out" &
shell_pid=$!
exec 4>"$work/shell.in"
for _ in $(seq 50); do grep -q ready "$work/shell.out" 2>/dev/null && break; sleep 0.1; done

report() { echo report >&4; sleep 0.3; tail -1 "$work/shell.out"; }
field() { sed -n "s/.*$1=\([0-9]*\).*/\1/p"; }
rps() { sed -n 's/^Requests\/sec: *\([0-9.]*\).*/\1/p'; }
errors() {
  awk '/Socket errors/ { gsub(",", ""); e += $4 + $6 + $8 + $10 } /Non-2xx/ { e += $NF } END { print e + 0 }'
}

direct_url="http://127.0.0.1:$target_port/api?body=abc"
relay_url="http://127.0.0.1:$relay_port/?body=abc"

# Warm-up through the relay so that the memory figure is after the first wave of threads.
wrk -t2 -c"$conns" -d5s "$relay_url" >/dev/null
sleep 1
rss_before=$(report | field rss_kib)

wrk -t2 -c"$conns" -d"${secs}s" --latency "$direct_url" >"$work/direct.txt"
if [ -n "$nginx_url" ]; then
  wrk -t2 -c"$conns" -d"${secs}s" --latency "$nginx_url" >"$work/nginx.txt"
  kill "$nginx_pid" 2>/dev/null || true
  nginx_pid=""
fi
echo reset >&4
wrk -t2 -c"$conns" -d"${secs}s" --latency "$relay_url" >"$work/relay.txt"
under_load=$(report)
sleep 2
rss_after=$(report | field rss_kib)

direct=$(rps <"$work/direct.txt")
relay=$(rps <"$work/relay.txt")
echo "straight at the target: $direct requests/s, errors $(errors <"$work/direct.txt")"
if [ -n "$nginx_url" ]; then
  reference=$(rps <"$work/nginx.txt")
  echo "through nginx:          $reference requests/s, errors $(errors <"$work/nginx.txt")"
fi
echo "through the relay:      $relay requests/s, errors $(errors <"$work/relay.txt")"
grep -E '^ +(50|99)%' "$work/relay.txt" | sed 's/^/  relay latency /'
python3 -c "print('ratio relay/straight: %.2f (goal >= 0.80)' % ($relay / $direct))"
if [ -n "$nginx_url" ]; then
  python3 -c "print('ratio nginx/straight: %.2f; relay/nginx: %.2f' % ($reference / $direct, $relay / $reference))"
else
  echo "nginx not installed (scripts/setup-bench-reference.sh): no reference relay"
fi
echo "main thread: longest timer gap under load $(echo "$under_load" | field max_gap_ms) ms (goal <= 100), page scripts $(echo "$under_load" | field scripts)"
echo "shell memory: ${rss_before} KiB before, ${rss_after} KiB after (flat: within 10%)"
