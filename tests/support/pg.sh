#!/usr/bin/env bash
# Throw-away PostgreSQL cluster for the tests labelled "pg".
#   pg.sh start ENVFILE   initdb + start on a free loopback port, write ENVFILE
#   pg.sh stop  ENVFILE   stop the server and remove its folder
#   pg.sh crash ENVFILE   kill the server and its backends with SIGKILL, then start it
#                         again on the same folder and port (crash recovery runs)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"

cmd=${1:-}; envfile=${2:-}
[ -n "$cmd" ] && [ -n "$envfile" ] || { echo "usage: $0 start|stop|crash ENVFILE" >&2; exit 2; }

pgbin=${VELMORIX_PG_BIN:-$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n1)}
[ -x "$pgbin/initdb" ] || { echo "PostgreSQL server binaries not found" >&2; exit 1; }

stop() {
  local dir
  dir=$(env_get "$envfile" VELMORIX_PG_DIR)
  if [ -n "$dir" ] && [ -d "$dir" ]; then
    as_user "$pgbin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
    rm -rf "$dir"
  fi
  rm -f "$envfile"
}

# launch DIR PORT: the server on the cluster in DIR, listening on PORT.
launch() {
  as_user "$pgbin/pg_ctl" -D "$1/data" -l "$1/server.log" -w -t 30 \
    -o "-c listen_addresses=127.0.0.1 -p $2 -c unix_socket_directories=$1 -c fsync=off -c max_connections=60" \
    start >/dev/null 2>&1
}

crash() {
  local dir port pid
  dir=$(env_get "$envfile" VELMORIX_PG_DIR)
  port=$(env_get "$envfile" PORT)
  pid=$(head -n1 "$dir/data/postmaster.pid")
  pkill -9 -P "$pid" 2>/dev/null || true
  kill -9 "$pid"
  wait_for 20 bash -c "! kill -0 $pid && ! pgrep -P $pid >/dev/null"
  launch "$dir" "$port" || { cat "$dir/server.log" >&2; exit 1; }
}

start() {
  stop
  ensure_user
  local dir port pw drv
  dir=$(make_dir pg)
  pw=$(random_secret)
  printf '%s\n' "$pw" >"$dir/pwfile"
  if [ "$(id -u)" -eq 0 ]; then chown "$FIXTURE_USER" "$dir/pwfile"; fi
  as_user "$pgbin/initdb" -D "$dir/data" -U velmorix --pwfile="$dir/pwfile" \
    --auth=scram-sha-256 -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 \
    || { cat "$dir/initdb.log" >&2; exit 1; }
  rm -f "$dir/pwfile"
  local ok=0
  for _ in 1 2 3; do
    port=$(free_port)
    if launch "$dir" "$port"; then ok=1; break; fi
  done
  ((ok)) || { cat "$dir/server.log" >&2; exit 1; }
  PGPASSWORD=$pw "$pgbin/psql" -h 127.0.0.1 -p "$port" -U velmorix -d postgres -qAt \
    -c "CREATE DATABASE velmorix" >/dev/null
  drv=$(odbc_driver_dir)
  chmod 755 "$dir"
  cat >"$dir/odbcinst.ini" <<INI
[PostgreSQL ANSI]
Description=PostgreSQL ODBC driver (ANSI)
Driver=$drv/psqlodbca.so

[PostgreSQL Unicode]
Description=PostgreSQL ODBC driver (Unicode)
Driver=$drv/psqlodbcw.so
INI
  cat >"$dir/odbc.ini" <<INI
[velmorix_pg]
Driver=PostgreSQL ANSI
Servername=127.0.0.1
Port=$port
Database=velmorix
UseServerSidePrepare=1
ByteaAsLongVarBinary=1
INI
  write_env "$envfile" \
    "VELMORIX_PG_DIR=$dir" \
    "ODBCSYSINI=$dir" \
    "ODBCINI=$dir/odbc.ini" \
    "DSN=velmorix_pg" \
    "HOST=127.0.0.1" \
    "PORT=$port" \
    "DATABASE=velmorix" \
    "USER=velmorix" \
    "PASSWORD=$pw" \
    "CLIENT=$pgbin/psql"
  echo "PostgreSQL fixture on 127.0.0.1:$port ($dir)"
}

case $cmd in
  start) start ;;
  stop) stop ;;
  crash) crash ;;
  *) echo "usage: $0 start|stop|crash ENVFILE" >&2; exit 2 ;;
esac
