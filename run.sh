#!/usr/bin/env bash
# Installs what is missing, builds, starts the embedded PostgreSQL and the server in the foreground.
set -euo pipefail
cd "$(dirname "$0")"
bash tests/support/deps.sh
BUILD=${BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j"$(nproc)"
if [ ! -x "$BUILD/server/velmorix" ]; then
  echo "The server program is not built yet: the libraries are, and ./test.sh runs their tests."
  exit 0
fi

# The server reads velmorix.ini beside itself and writes its logs there: it
# runs from var/run/ of the checkout (git-ignored; its path must be lower case).
TOP="$PWD"
BUILD_ABS="$(cd "$BUILD" && pwd)"
RUN_DIR="$PWD/var/run"
mkdir -p "$RUN_DIR"
ln -sfn "$BUILD_ABS/server/velmorix" "$RUN_DIR/velmorix"
if [ ! -f "$RUN_DIR/velmorix.ini" ]; then
  cat >"$RUN_DIR/velmorix.ini" <<'INI'
[General]
Port=7890
Mode=STANDALONE
ThreadMin=10
ODBC30=1
[GENERAL]
ConsoleLog=1
EchoConsoleLog=1
[sslconfigure]
enable=0
[POSTGRES]
ClientLibrary=libodbc.so.2
INI
  echo "Wrote a default $RUN_DIR/velmorix.ini"
fi

# The embedded default database: a PostgreSQL cluster in var/pg of the checkout,
# loopback only, with the ODBC data source "velmorix"; stopped when the server ends.
bash tools/embedded-pg.sh start "$PWD/var/pg"
export ODBCSYSINI="$PWD/var/pg" ODBCINI="$PWD/var/pg/odbc.ini"
trap 'bash "$TOP/tools/embedded-pg.sh" stop "$TOP/var/pg"' EXIT
cd "$RUN_DIR"

# The server needs 32768 open files; the default hard limit here is lower.
if prlimit --nofile=32768:32768 true 2>/dev/null; then
  prlimit --nofile=32768:32768 -- "$RUN_DIR/velmorix" -P7890
  exit $?
fi
# Without the privilege to raise the hard limit, the development shim grants
# the soft limit up to the hard one (see server/tests/fakes/nofile_shim.c).
SHIM="$BUILD_ABS/server/libvelmorix_nofile_shim.so"
echo "WARNING: cannot raise the open-files hard limit to 32768 on this host;" >&2
echo "         starting with the development shim $SHIM" >&2
env LD_PRELOAD="$SHIM" "$RUN_DIR/velmorix" -P7890
