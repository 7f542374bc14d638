#!/usr/bin/env bash
# Throw-away PgBouncer in session mode in front of a running PostgreSQL
# fixture, on loopback, with its own config and auth file in its own folder.
#   pgbouncer.sh start PGENV ENVFILE   PGENV written by pg.sh start
#   pgbouncer.sh stop  ENVFILE         stop it and remove its folder
# VELMORIX_PGBOUNCER_LAUNCH, when set, is put before the program (a counter
# such as callgrind; bench/instructions.sh). The fixture's login may read the
# statistics on the admin console (SHOW STATS).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"

cmd=${1:-}
usage() { echo "usage: $0 start PGENV ENVFILE | stop ENVFILE" >&2; exit 2; }

stop() {
  local envfile=$1 dir pid
  dir=$(env_get "$envfile" VELMORIX_PGBOUNCER_DIR)
  if [ -n "$dir" ] && [ -d "$dir" ]; then
    pid=$(cat "$dir/pgbouncer.pid" 2>/dev/null || true)
    if [ -n "$pid" ]; then
      kill "$pid" 2>/dev/null || true
      wait_for 10 bash -c "! kill -0 $pid" || kill -9 "$pid" 2>/dev/null || true
    fi
    rm -rf "$dir"
  fi
  rm -f "$envfile"
}

start() {
  local pgenv=$1 envfile=$2 dir port ok=0
  [ -f "$pgenv" ] || { echo "no PostgreSQL fixture: $pgenv" >&2; exit 1; }
  stop "$envfile"
  ensure_user
  dir=$(make_dir pgbouncer)
  local user pw
  user=$(env_get "$pgenv" USER)
  pw=$(env_get "$pgenv" PASSWORD)
  # The server takes SCRAM; PgBouncer needs the password itself to log in
  # for its clients, so the file is readable by its owner only.
  (umask 077; printf '"%s" "%s"\n' "$user" "$pw" >"$dir/userlist.txt")
  if [ "$(id -u)" -eq 0 ]; then chown "$FIXTURE_USER" "$dir/userlist.txt"; fi
  for _ in 1 2 3; do
    port=$(free_port)
    cat >"$dir/pgbouncer.ini" <<INI
[databases]
$(env_get "$pgenv" DATABASE) = host=$(env_get "$pgenv" HOST) port=$(env_get "$pgenv" PORT) dbname=$(env_get "$pgenv" DATABASE)

[pgbouncer]
listen_addr = 127.0.0.1
listen_port = $port
unix_socket_dir =
auth_type = scram-sha-256
auth_file = $dir/userlist.txt
pool_mode = session
max_client_conn = 50
default_pool_size = 10
ignore_startup_parameters = extra_float_digits
stats_users = $user
logfile = $dir/pgbouncer.log
pidfile = $dir/pgbouncer.pid
INI
    # shellcheck disable=SC2086  # the launcher is a command line of its own
    if as_user ${VELMORIX_PGBOUNCER_LAUNCH:-} pgbouncer -d -q "$dir/pgbouncer.ini" 2>>"$dir/start.err" &&
       wait_for 60 bash -c "exec 3<>/dev/tcp/127.0.0.1/$port"; then ok=1; break; fi
  done
  ((ok)) || { cat "$dir/start.err" "$dir/pgbouncer.log" >&2 2>/dev/null; exit 1; }
  write_env "$envfile" "VELMORIX_PGBOUNCER_DIR=$dir" "HOST=127.0.0.1" "PORT=$port"
  echo "PgBouncer on 127.0.0.1:$port ($dir)"
}

case $cmd in
  start) [ $# -eq 3 ] || usage; start "$2" "$3" ;;
  stop) [ $# -eq 2 ] || usage; stop "$2" ;;
  *) usage ;;
esac
