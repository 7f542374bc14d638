#!/usr/bin/env bash
# Instructions per request of the server program, counted by callgrind behind
# bench_e2e on a throw-away PostgreSQL: the same figure on any machine and in
# any load, where the timed shares move with the machine's wake-ups.
#   bench/instructions.sh [Row ...]    default: Ping PingDb Seek Append LockedUpdate
# Each row runs against its own server under callgrind; its session thread
# after the benchmark's set-up (connect, opens, the index chosen: callgrind
# dumps and starts again at the end of the key request) gives per request:
# all, the database driver's part and the server's own, the frame handling
# in it (bench/instructions.py).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD_DIR:-build}
SECONDS_PER_ROW=${VELMORIX_INSTR_SECONDS:-0.5}
command -v valgrind >/dev/null || {
  DEBIAN_FRONTEND=noninteractive apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq valgrind >/dev/null
}
ninja -C "$BUILD" -j"${JOBS:-4}" bench_e2e velmorix velmorix_nofile_shim >/dev/null
rows=("$@")
((${#rows[@]})) || rows=(Ping PingDb Seek Append LockedUpdate)

fx=$(mktemp -d /tmp/vmxinstr.XXXXXX)
trap 'tests/support/pg.sh stop "$fx/pg.env" >/dev/null 2>&1 || true; rm -rf "$fx"' EXIT
tests/support/pg.sh start "$fx/pg.env" >/dev/null
# The server finds its settings beside argv[0]: callgrind runs it through a
# link in the folder the benchmark made for it.
cat >"$fx/server.sh" <<EOF
#!/bin/sh
d=\$(dirname "\$0")
ln -sf "$PWD/$BUILD/server/velmorix" "\$d/velmorix.real"
exec valgrind -q --tool=callgrind --separate-threads=yes "--dump-after=tDBServer::ROP_SETKEY*" \\
  --callgrind-out-file="$fx/\$VMX_ROW.out" "\$d/velmorix.real" "\$@"
EOF
chmod +x "$fx/server.sh"

# The session thread's part after the set-up: the one that served requests.
session_file() {
  grep -l -m1 'tDBServer::ROP_' "$fx/$1".out-* | head -n 1
}
# A row named twice counts anew: the last run's thread files go first.
run_row() {
  rm -f "$fx/$1".out*
  VMX_ROW=$1 VELMORIX_FIXTURE_DIR="$fx" VELMORIX_BENCH_SERVER="$fx/server.sh" \
    "$BUILD/bench/bench_e2e" --benchmark_filter="^BM_$1\$" --benchmark_min_time="$SECONDS_PER_ROW" >"$fx/$1.log" 2>&1 ||
    { cat "$fx/$1.log"; exit 1; }
}

printf '%-18s %8s %10s %8s %8s   %s\n' row requests instr driver own "requests by kind"
for row in "${rows[@]}"; do
  run_row "$row"
  python3 bench/instructions.py "$(session_file "$row")" "$row"
done
