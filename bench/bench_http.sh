#!/usr/bin/env bash
# kov's HTTP/1.1 server against nginx, both answering the same small fixed
# page on loopback with kept connections, driven by wrk at 1 and 64
# connections in the same run.
#   bench/bench_http.sh [--install] [seconds per run, default 5]
# --install puts nginx and wrk in place (Debian packages). Traffic goes to
# 127.0.0.1 only; every server started here is stopped at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/nginx-conf.sh
if [[ "${1:-}" == "--install" ]]; then
  shift
  for p in nginx wrk; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
      { export DEBIAN_FRONTEND=noninteractive; apt-get update -qq; apt-get install -y -qq nginx wrk >/dev/null; break; }
  done
fi
SECS=${1:-5}
BUILD=${BUILD_DIR:-build}
ninja -C "$BUILD" -j"${JOBS:-4}" kov_http_page >/dev/null
for t in nginx wrk; do command -v "$t" >/dev/null || { echo "$t is missing: run with --install" >&2; exit 1; }; done

dir=$(mktemp -d /tmp/kovhttp.XXXXXX)
kov_pid=""
nginx_pid=""
cleanup() {
  [[ -n "$nginx_pid" ]] && kill -QUIT "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  [[ -n "$kov_pid" ]] && kill "$kov_pid" 2>/dev/null && wait "$kov_pid" 2>/dev/null || true
  exec 3>&- 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

mkdir -p "$dir/html" "$dir/logs"
printf '<!doctype html><title>kov</title><p>A small fixed page.</p>\n' > "$dir/html/page.html"

# kov: serves until its input closes (or the time limit passes).
limit=$((SECS * 4 + 60))
mkfifo "$dir/kov.in"
"$BUILD/bench/kov_http_page" "$dir/html/page.html" "$limit" < "$dir/kov.in" > "$dir/kov.port" &
kov_pid=$!
exec 3> "$dir/kov.in"
for _ in $(seq 50); do [[ -s "$dir/kov.port" ]] && break; sleep 0.1; done
kov_port=$(head -1 "$dir/kov.port")

# nginx: its own prefix and configuration, on a free loopback port.
nginx_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
write_nginx_conf "$dir" "$nginx_port"
nginx -p "$dir" -c "$dir/nginx.conf" -g "user $(id -un);" 2>"$dir/logs/start.log" &
nginx_pid=$!
for _ in $(seq 50); do curl -sf "http://127.0.0.1:$nginx_port/page.html" >/dev/null && break; sleep 0.1; done
curl -sf "http://127.0.0.1:$kov_port/page.html" >/dev/null || { echo "kov does not answer" >&2; exit 1; }
curl -sf "http://127.0.0.1:$nginx_port/page.html" >/dev/null || { echo "nginx does not answer" >&2; cat "$dir/logs/"*; exit 1; }

rps() {  # connections threads url
  wrk -c"$1" -t"$2" -d"${SECS}s" --timeout 5s "$3" | awk '/^Requests\/sec:/ {printf "%d", $2}'
}
printf '%-12s %12s %12s %8s\n' connections kov_rps nginx_rps ratio
for c in 1 64; do
  t=$((c < 4 ? c : 4))
  k=$(rps "$c" "$t" "http://127.0.0.1:$kov_port/page.html")
  n=$(rps "$c" "$t" "http://127.0.0.1:$nginx_port/page.html")
  printf '%-12s %12s %12s %8s\n' "$c" "$k" "$n" "$(awk -v k="$k" -v n="$n" 'BEGIN { printf "%.2f", n ? k / n : 0 }')"
done
