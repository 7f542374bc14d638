#!/usr/bin/env bash
# Throw-away MariaDB server for the tests labelled "mariadb".
#   mariadb.sh start ENVFILE   install a data folder, start on a free loopback port, write ENVFILE
#   mariadb.sh stop  ENVFILE   stop the server and remove its folder
#   mariadb.sh crash ENVFILE   kill the server with SIGKILL, then start it again on the
#                              same folder and port (crash recovery runs)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"

cmd=${1:-}; envfile=${2:-}
[ -n "$cmd" ] && [ -n "$envfile" ] || { echo "usage: $0 start|stop|crash ENVFILE" >&2; exit 2; }

server=$(command -v mariadbd || command -v mysqld || echo /usr/sbin/mariadbd)
installdb=$(command -v mariadb-install-db || command -v mysql_install_db || true)
client=$(command -v mariadb || command -v mysql || true)
[ -x "$server" ] && [ -n "$installdb" ] && [ -n "$client" ] || { echo "MariaDB server not installed" >&2; exit 1; }

stop() {
  local dir pid
  dir=$(env_get "$envfile" VELMORIX_MARIADB_DIR)
  if [ -n "$dir" ] && [ -d "$dir" ]; then
    pid=$(cat "$dir/mariadb.pid" 2>/dev/null || true)
    if [ -n "$pid" ]; then
      kill "$pid" 2>/dev/null || true
      wait_for 20 bash -c "! kill -0 $pid" || kill -9 "$pid" 2>/dev/null || true
    fi
    rm -rf "$dir"
  fi
  rm -f "$envfile"
}

# launch DIR PORT: the server on the data folder in DIR, listening on PORT.
launch() {
  local userarg=()
  [ "$(id -u)" -eq 0 ] && userarg=(--user="$FIXTURE_USER")
  rm -f "$1/mariadb.pid"
  setsid "$server" --no-defaults "${userarg[@]}" --datadir="$1/data" --socket="$1/mariadb.sock" \
    --port="$2" --bind-address=127.0.0.1 --pid-file="$1/mariadb.pid" \
    --log-error="$1/server.log" --skip-name-resolve --innodb-buffer-pool-size=64M \
    --innodb-flush-log-at-trx-commit=2 --max-allowed-packet=64M \
    </dev/null >/dev/null 2>&1 &
}

crash() {
  local dir port pid
  dir=$(env_get "$envfile" VELMORIX_MARIADB_DIR)
  port=$(env_get "$envfile" PORT)
  pid=$(cat "$dir/mariadb.pid")
  kill -9 "$pid"
  wait_for 20 bash -c "! kill -0 $pid"
  launch "$dir" "$port"
  wait_for 60 "$client" --no-defaults -S "$dir/mariadb.sock" -u root \
    -p"$(env_get "$envfile" PASSWORD)" -e "SELECT 1" || { cat "$dir/server.log" >&2; exit 1; }
}

start() {
  stop
  ensure_user
  local dir port pw drv sock
  dir=$(make_dir mariadb)
  sock=$dir/mariadb.sock
  pw=$(random_secret)
  # One more try on a fresh data folder: right after the packages were installed the
  # first bootstrap has been seen to fail on its own files.
  local tries=0
  until "$installdb" --no-defaults --datadir="$dir/data" --user="$FIXTURE_USER" \
      --auth-root-authentication-method=normal --skip-test-db >"$dir/install.log" 2>&1; do
    tries=$((tries + 1))
    ((tries < 2)) || { cat "$dir/install.log" >&2; exit 1; }
    rm -rf "$dir/data"
    sleep 1
  done
  local ok=0
  for _ in 1 2 3; do
    port=$(free_port)
    launch "$dir" "$port"
    if wait_for 30 "$client" --no-defaults -S "$sock" -u root -e "SELECT 1"; then ok=1; break; fi
    kill $! 2>/dev/null || true; wait $! 2>/dev/null || true
  done
  ((ok)) || { cat "$dir/server.log" >&2; exit 1; }
  "$client" --no-defaults -S "$sock" -u root <<SQL
CREATE DATABASE velmorix;
CREATE USER 'velmorix'@'127.0.0.1' IDENTIFIED BY '$pw';
CREATE USER 'velmorix'@'localhost' IDENTIFIED BY '$pw';
GRANT ALL ON *.* TO 'velmorix'@'127.0.0.1' WITH GRANT OPTION;
GRANT ALL ON *.* TO 'velmorix'@'localhost' WITH GRANT OPTION;
ALTER USER 'root'@'localhost' IDENTIFIED BY '$pw';
FLUSH PRIVILEGES;
SQL
  drv=$(odbc_driver_dir)
  chmod 755 "$dir"
  cat >"$dir/odbcinst.ini" <<INI
[MariaDB]
Description=MariaDB Connector/ODBC
Driver=$drv/libmaodbc.so
INI
  cat >"$dir/odbc.ini" <<INI
[velmorix_mariadb]
Driver=MariaDB
SERVER=127.0.0.1
PORT=$port
DATABASE=velmorix
INI
  write_env "$envfile" \
    "VELMORIX_MARIADB_DIR=$dir" \
    "ODBCSYSINI=$dir" \
    "ODBCINI=$dir/odbc.ini" \
    "DSN=velmorix_mariadb" \
    "HOST=127.0.0.1" \
    "PORT=$port" \
    "DATABASE=velmorix" \
    "USER=velmorix" \
    "PASSWORD=$pw" \
    "CLIENT=$client"
  echo "MariaDB fixture on 127.0.0.1:$port ($dir)"
}

case $cmd in
  start) start ;;
  stop) stop ;;
  crash) crash ;;
  *) echo "usage: $0 start|stop|crash ENVFILE" >&2; exit 2 ;;
esac
