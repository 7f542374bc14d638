#!/usr/bin/env bash
# Installs what is missing, builds, starts the embedded PostgreSQL and the server
# in the foreground. Run it again at any time: it reuses the cluster, its data and
# the ini file; Ctrl-C or SIGTERM stops the server and then the database.
set -euo pipefail
cd "$(dirname "$0")"
bash tests/support/deps.sh
BUILD=${BUILD_DIR:-build}
PORT=${VELMORIX_PORT:-7890}
ENVIRONMENT=POSTGRES/VELMORIX
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j"$(nproc)"
if [ ! -x "$BUILD/server/velmorix" ]; then
  echo "The server program is not built yet: the libraries are, and ./test.sh runs their tests."
  exit 0
fi

# Whether a socket listens on the port (read from the kernel's tables: a test
# connection would show in the server's log as a failed client).
listening() { grep -qi "^ *[0-9]*: [0-9A-F]*:$(printf '%04X' "$PORT") [0-9A-F]*:0000 0A" /proc/net/tcp /proc/net/tcp6 2>/dev/null; }
# A second copy would fail to listen, and stopping its database on the way out
# would pull it from under the first one.
if listening; then
  echo "Port $PORT is already taken (is ./run.sh running?); nothing started." >&2
  exit 1
fi

# The server reads velmorix.ini beside itself and writes its logs there: it
# runs from var/run/ of the checkout (git-ignored; its path must be lower case).
TOP="$PWD"
BUILD_ABS="$(cd "$BUILD" && pwd)"
RUN_DIR="$PWD/var/run"
mkdir -p "$RUN_DIR"
ln -sfn "$BUILD_ABS/server/velmorix" "$RUN_DIR/velmorix"
# A fresh checkout gets its ini and an administrator login of its own.
bash tools/run-ini.sh "$RUN_DIR" "$PORT" "$ENVIRONMENT" "$(id -un)" "$BUILD_ABS/tools/storedpw"

# The embedded default database: a PostgreSQL cluster in var/pg of the checkout,
# loopback only, with the ODBC data source "velmorix"; stopped when the server ends.
bash tools/embedded-pg.sh start "$PWD/var/pg"
export ODBCSYSINI="$PWD/var/pg" ODBCINI="$PWD/var/pg/odbc.ini"
trap 'bash "$TOP/tools/embedded-pg.sh" stop "$TOP/var/pg"; echo "Embedded PostgreSQL stopped."' EXIT
cd "$RUN_DIR"

# The server needs 32768 open files; the default hard limit here is lower.
# Without the privilege to raise the hard limit, the development shim grants
# the soft limit up to the hard one (see server/tests/fakes/nofile_shim.c).
if prlimit --nofile=32768:32768 true 2>/dev/null; then
  launch=(prlimit --nofile=32768:32768 --)
else
  SHIM="$BUILD_ABS/server/libvelmorix_nofile_shim.so"
  echo "WARNING: cannot raise the open-files hard limit to 32768 on this host;" >&2
  echo "         starting with the development shim $SHIM" >&2
  launch=(env LD_PRELOAD="$SHIM")
fi
# The allocator's per-thread cache sized for the database driver
# (tools/server-tunables.sh).
launch=(env GLIBC_TUNABLES="$(bash "$TOP/tools/server-tunables.sh")" "${launch[@]}")
# In the background, so that this shell sees Ctrl-C and SIGTERM at once and
# passes them on; the database is stopped only once the server has ended.
"${launch[@]}" "$RUN_DIR/velmorix" -P"$PORT" &
server=$!
trap 'kill -TERM "$server" 2>/dev/null || true' INT TERM
for _ in $(seq 1 600); do
  listening && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$server" 2>/dev/null; then
  cat <<TXT

velmorix listens on port $PORT of every address of this host, and admits
clients of this host only: list further addresses in [General] AllowHosts
(data clients, comma-separated, * and ? match) and LockPeerClients (their
client caches, separated by blanks) of $RUN_DIR/velmorix.ini.
  Environment for v40ZQ_Connect: "$ENVIRONMENT", e.g.
    v40ZQ_Connect(h, "127.0.0.1", "$ENVIRONMENT", "me") with h = v40ZQ_GetZixConn(0, $PORT)
  Administrator:  $RUN_DIR/admin-credentials (the monitor service's login)
  Server log:     $RUN_DIR/dbconsole.log
  Database log:   $TOP/var/pg/server.log
  Ctrl-C stops the server and the database.

TXT
fi
# A trapped signal ends the wait early: wait again until the server has gone.
while :; do
  wait "$server" && status=0 || status=$?
  kill -0 "$server" 2>/dev/null || break
done
exit "$status"
