#!/usr/bin/env bash
# Instructions per request of the server program, counted by callgrind behind
# bench_e2e on a throw-away PostgreSQL: the same figure on any machine and in
# any load, where the timed shares move with the machine's wake-ups.
#   bench/instructions.sh [Row ...]    default: Ping PingDb Seek Append LockedUpdate
# VELMORIX_INSTR_SERVER=<path> counts another build of the server program.
# Each row runs against its own server under callgrind; its session thread
# after the benchmark's set-up (connect, opens, the index chosen: callgrind
# dumps and starts again at the end of the key request), in two runs of the
# row of different lengths, gives per request (the differences of the two
# over the difference of their requests, so that the session's end and what
# else a run does once cancel out): all, the database driver's part and the
# server's own, the frame handling in it (bench/instructions.py).
# Beside them, PgBouncer in session mode in front of the same database, under
# the same counter, passing on the benchmark's replayed statements: its
# instructions per statement passed on (all its process ran, the C library
# and libevent in it), from two runs of the row of different lengths, so that
# its start, the logins and the prepares cancel out.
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
trap 'tests/support/pgbouncer.sh stop "$fx/pgb.env" >/dev/null 2>&1 || true
      tests/support/pg.sh stop "$fx/pg.env" >/dev/null 2>&1 || true; rm -rf "$fx"' EXIT
tests/support/pg.sh start "$fx/pg.env" >/dev/null
# PgBouncer runs as the fixture's user: its counts go to a folder it may write.
mkdir -p "$fx/pgb"
chmod 711 "$fx"
chmod 777 "$fx/pgb"
# The server finds its settings beside argv[0]: callgrind runs it through a
# link in the folder the benchmark made for it.
# It runs under the allocator settings ./run.sh gives it (a caller's own
# GLIBC_TUNABLES=glibc.malloc.tcache_count=7 counts glibc's default).
tunables=$(bash tools/server-tunables.sh)
cat >"$fx/server.sh" <<EOF
#!/bin/sh
d=\$(dirname "\$0")
export GLIBC_TUNABLES='$tunables'
ln -sf "${VELMORIX_INSTR_SERVER:-$PWD/$BUILD/server/velmorix}" "\$d/velmorix.real"
exec valgrind -q --tool=callgrind --separate-threads=yes "--dump-after=tDBServer::ROP_SETKEY*" \\
  --callgrind-out-file="$fx/\$VMX_ROW.out" "\$d/velmorix.real" "\$@"
EOF
chmod +x "$fx/server.sh"

# The session thread's part after the set-up: the one that served requests.
session_file() {
  grep -l -m1 'tDBServer::ROP_' "$fx/$1".out-* | head -n 1
}
# PgBouncer's statements passed on so far (its statistics for the database).
pgb_statements() {
  local port user pw db
  port=$(sed -n 's/^PORT=//p' "$fx/pgb.env")
  user=$(sed -n 's/^USER=//p' "$fx/pg.env")
  pw=$(sed -n 's/^PASSWORD=//p' "$fx/pg.env")
  db=$(sed -n 's/^DATABASE=//p' "$fx/pg.env")
  PGPASSWORD=$pw psql -X -qAt -F' ' -h 127.0.0.1 -p "$port" -U "$user" -d pgbouncer -c "SHOW STATS" |
    awk -v db="$db" '$1 == db { print $3 }'
}
# Ends PgBouncer and waits for callgrind to write its counts; PREFIX.pid
# names the process that served (a start retried on another port leaves
# counts of its own).
# pgb_stop ROW PREFIX
pgb_stop() {
  local pid dir
  dir=$(sed -n 's/^VELMORIX_PGBOUNCER_DIR=//p' "$fx/pgb.env")
  pid=$(cat "$dir/pgbouncer.pid")
  echo "$pid" >"$2.pid"
  kill "$pid"
  for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
  tests/support/pgbouncer.sh stop "$fx/pgb.env" >/dev/null
}
# A row named twice counts anew: the last run's thread files go first.
# run_row ROW SECONDS TAG [SERVER]: the row, PgBouncer's statements and
# instructions in $fx/pgb/ROW.TAG.*; SERVER names the server program to run.
run_row() {
  rm -f "$fx/$1".out* "$fx/pgb/$1.$3".*
  VELMORIX_PGBOUNCER_LAUNCH="valgrind -q --tool=callgrind --callgrind-out-file=$fx/pgb/$1.$3.%p.out" \
    tests/support/pgbouncer.sh start "$fx/pg.env" "$fx/pgb.env" >/dev/null
  VMX_ROW=$1 VELMORIX_FIXTURE_DIR="$fx" VELMORIX_BENCH_SERVER=${4:-} \
    VELMORIX_PGBOUNCER_PORT=$(sed -n 's/^PORT=//p' "$fx/pgb.env") \
    "$BUILD/bench/bench_e2e" --benchmark_filter="^BM_$1\$" --benchmark_min_time="$2" >"$fx/$1.log" 2>&1 ||
    { cat "$fx/$1.log"; exit 1; }
  pgb_statements >"$fx/pgb/$1.$3.statements"
  pgb_stop "$1" "$fx/pgb/$1.$3"
}

printf '%-18s %8s %10s %8s %8s %9s   %s\n' row requests instr driver own "pgb/stmt" "requests by kind"
for row in "${rows[@]}"; do
  run_row "$row" "$SECONDS_PER_ROW" short "$fx/server.sh"
  cp "$(session_file "$row")" "$fx/$row.session"
  # VELMORIX_INSTR_KEEP=DIR keeps the session thread's counts for callgrind_annotate.
  if [ -n "${VELMORIX_INSTR_KEEP:-}" ]; then mkdir -p "$VELMORIX_INSTR_KEEP" && cp "$fx/$row.session" "$VELMORIX_INSTR_KEEP/$row.out"; fi
  # The longer run is counted too: the differences of the two give a request's
  # cost without what a run does once (its share of the set-up, the session's
  # end), which a slower machine would spread over fewer requests.
  run_row "$row" "$(python3 -c "print(3 * $SECONDS_PER_ROW)")" long "$fx/server.sh"
  cp "$(session_file "$row")" "$fx/$row.session.long"
  python3 bench/instructions.py "$fx/$row.session" "$row" --longer "$fx/$row.session.long" \
    --pgbouncer "$fx/pgb/$row.short" "$fx/pgb/$row.long"
done
