#!/usr/bin/env bash
# SQLite data source for the tests labelled "sqlite": no server, one database
# file in a throw-away folder, reached through the SQLite ODBC driver.
#   sqlite.sh start ENVFILE | sqlite.sh stop ENVFILE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"

cmd=${1:-}; envfile=${2:-}
[ -n "$cmd" ] && [ -n "$envfile" ] || { echo "usage: $0 start|stop ENVFILE" >&2; exit 2; }

stop() {
  local dir
  dir=$(env_get "$envfile" VELMORIX_SQLITE_DIR)
  if [ -n "$dir" ] && [ -d "$dir" ]; then rm -rf "$dir"; fi
  rm -f "$envfile"
}

start() {
  stop
  local dir drv
  dir=$(mktemp -d /tmp/velmorix-sqlite.XXXXXX)
  chmod 755 "$dir"
  drv=$(odbc_driver_dir)
  cat >"$dir/odbcinst.ini" <<INI
[SQLite3]
Description=SQLite3 ODBC Driver
Driver=$drv/libsqlite3odbc.so
INI
  cat >"$dir/odbc.ini" <<INI
[velmorix_sqlite]
Driver=SQLite3
Database=$dir/velmorix.db
Timeout=5000
INI
  write_env "$envfile" \
    "VELMORIX_SQLITE_DIR=$dir" \
    "ODBCSYSINI=$dir" \
    "ODBCINI=$dir/odbc.ini" \
    "DSN=velmorix_sqlite" \
    "DATABASE=$dir/velmorix.db"
  echo "SQLite fixture in $dir"
}

case $cmd in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop ENVFILE" >&2; exit 2 ;;
esac
