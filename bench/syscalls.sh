#!/usr/bin/env bash
# System calls per round trip of the kov engine beside its references, counted
# by strace: the same figure in any load, where the timed rows of bench_kov
# and bench_http.sh move with the machine's wake-ups.
#   bench/syscalls.sh [echo|http ...]    default: echo http
# echo: bench_kov's 200-client echo, the engine's row and the thread per
#   client's row, all the process's calls (the clients' alike in both) per
#   round trip (200 clients x 20 round trips an iteration).
# http: kov's page server (kov_http_page) and nginx serving the same page to
#   wrk at 64 connections, the server's calls per request.
# Calls of at least 0.05 a round trip are printed, sorted by count.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/nginx-conf.sh
BUILD=${BUILD_DIR:-build}
SECS=${VELMORIX_SYSCALL_SECONDS:-3}
command -v strace >/dev/null || {
  DEBIAN_FRONTEND=noninteractive apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq strace >/dev/null
}
kinds=("$@")
((${#kinds[@]})) || kinds=(echo http)
dir=$(mktemp -d /tmp/vmxsyscalls.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT

# per FILE COUNT LABEL: the calls of strace -c's table per COUNT.
per() {
  local rows
  rows=$(awk -v n="$2" '$NF != "total" && $NF ~ /^[a-z_0-9]+$/ && ($4 + 0) / n >= 0.05 {
           printf "%s %.2f\n", $NF, ($4 + 0) / n }' "$1" | sort -k2,2 -nr)
  printf '%-22s %6.2f  %s\n' "$3" "$(awk '{ s += $2 } END { print s + 0 }' <<<"$rows")" \
    "$(awk '{ printf "%s %s  ", $1, $2 }' <<<"$rows")"
}

printf '%-22s %6s  %s\n' row calls "by call (per round trip)"
for kind in "${kinds[@]}"; do
  case $kind in
    echo)
      ninja -C "$BUILD" -j"${JOBS:-4}" bench_kov >/dev/null
      for row in EngineEcho ThreadPerClientEcho; do
        strace -f -c -o "$dir/$row.txt" "$BUILD/bench/bench_kov" --benchmark_filter="^BM_$row/200/" \
          --benchmark_min_time=0.05 --benchmark_format=json >"$dir/$row.json" 2>/dev/null
        its=$(python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['benchmarks'][0]['iterations'])" "$dir/$row.json")
        per "$dir/$row.txt" $((its * 200 * 20)) "$row/200"
      done
      ;;
    http)
      ninja -C "$BUILD" -j"${JOBS:-4}" kov_http_page >/dev/null
      for t in nginx wrk; do command -v "$t" >/dev/null || { echo "$t is missing: bench/bench_http.sh --install" >&2; exit 1; }; done
      printf '<!doctype html><title>kov</title><p>A small fixed page.</p>\n' >"$dir/page.html"
      mkfifo "$dir/kov.in"
      strace -f -c -o "$dir/kov.txt" "$BUILD/bench/kov_http_page" "$dir/page.html" $((SECS + 60)) <"$dir/kov.in" >"$dir/kov.port" 2>"$dir/kov.err" &
      pids+=($!)
      exec 3>"$dir/kov.in"
      for _ in $(seq 100); do [[ -s "$dir/kov.port" ]] && break; sleep 0.1; done
      port=$(head -1 "$dir/kov.port")
      n=$(wrk -c64 -t4 -d"${SECS}s" --timeout 5s "http://127.0.0.1:$port/page.html" | awk '/requests in/ {print $1}')
      exec 3>&-
      wait "${pids[-1]}" || true
      per "$dir/kov.txt" "$n" "kov_http/64"

      mkdir -p "$dir/html" "$dir/logs"
      cp "$dir/page.html" "$dir/html/page.html"
      port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
      write_nginx_conf "$dir" "$port"
      strace -f -c -o "$dir/nginx.txt" nginx -p "$dir" -c "$dir/nginx.conf" -g "user $(id -un);" 2>"$dir/logs/start.log" &
      pids+=($!)
      for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/page.html" >/dev/null 2>&1 && break; sleep 0.1; done
      n=$(wrk -c64 -t4 -d"${SECS}s" --timeout 5s "http://127.0.0.1:$port/page.html" | awk '/requests in/ {print $1}')
      kill -QUIT "$(cat "$dir/nginx.pid")"
      wait "${pids[-1]}" || true
      per "$dir/nginx.txt" "$n" "nginx/64"
      ;;
    *) echo "unknown row $kind (echo, http)" >&2; exit 2 ;;
  esac
done
