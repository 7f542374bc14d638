#!/usr/bin/env bash
# The embedded default database of ./run.sh: a PostgreSQL cluster in a folder of
# the checkout, owned by an unprivileged user (PostgreSQL refuses root), reached
# on loopback only, and an ODBC data source "velmorix" for it.
#   embedded-pg.sh start DIR   create the cluster once, start it, write DIR/odbc.ini
#   embedded-pg.sh stop  DIR
# Local connections use peer authentication on the cluster's own socket folder,
# so no password exists anywhere; TCP on 127.0.0.1 requires a password nobody has.
set -euo pipefail
cmd=${1:-}; dir=${2:-}
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: $0 start|stop DIR" >&2; exit 2; }
user=${VELMORIX_DB_USER:-velmorixdb}
port=${VELMORIX_DB_PORT:-55432}
pgbin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n1)
[ -x "$pgbin/initdb" ] || { echo "PostgreSQL server binaries not found" >&2; exit 1; }
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

as_user() { if [ "$(id -u)" -eq 0 ]; then runuser -u "$user" -- "$@"; else "$@"; fi; }

if [ "$cmd" = stop ]; then
  [ -d "$dir/data" ] && as_user "$pgbin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 || true
  exit 0
fi
[ "$cmd" = start ] || { echo "usage: $0 start|stop DIR" >&2; exit 2; }

if [ "$(id -u)" -eq 0 ]; then
  id "$user" >/dev/null 2>&1 ||
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"
  chown "$user" "$dir"
  chmod 700 "$dir"
  if ! runuser -u "$user" -- test -w "$dir"; then
    echo "The database user '$user' cannot reach $dir (a parent folder is closed to it)." >&2
    exit 1
  fi
fi
local_user=$(id -un)
if [ ! -f "$dir/data/PG_VERSION" ]; then
  as_user "$pgbin/initdb" -D "$dir/data" -U "$user" --auth-local=peer --auth-host=scram-sha-256 \
    -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; exit 1; }
  # The server program runs as the calling user: let that user in through the socket.
  printf 'velmorix %s %s\nvelmorix %s %s\n' "$local_user" "$local_user" "$user" "$user" >"$dir/data/pg_ident.conf"
  sed -i "s/^local \+all \+all \+peer$/local all all peer map=velmorix/" "$dir/data/pg_hba.conf"
  chown "$user" "$dir/data/pg_ident.conf" 2>/dev/null || true
  fresh=1
fi
# Sized for the server's sessions: each holds a backend of its own, so the
# cluster admits VELMORIX_DB_SESSIONS of them (1,000 by default) and a few
# more for the tools, beside the superuser's reserved slots. Written at every
# start into a file of its own that postgresql.conf includes, so that an
# existing cluster gets the setting too.
sessions=${VELMORIX_DB_SESSIONS:-1000}
case $sessions in '' | *[!0-9]*) echo "VELMORIX_DB_SESSIONS must be a number" >&2; exit 2 ;; esac
max_connections=$((sessions + 20))
cat >"$dir/data/velmorix.conf" <<CONF
# Written by embedded-pg.sh at every start; changes here are overwritten.
max_connections = $max_connections
CONF
chown "$user" "$dir/data/velmorix.conf" 2>/dev/null || true
grep -qx "include_if_exists = 'velmorix.conf'" "$dir/data/postgresql.conf" ||
  echo "include_if_exists = 'velmorix.conf'" >>"$dir/data/postgresql.conf"
pgopts="-c listen_addresses=127.0.0.1 -p $port -c unix_socket_directories=$dir"
if as_user "$pgbin/pg_ctl" -D "$dir/data" status >/dev/null 2>&1; then
  # Left running by an earlier run: it takes the setting at a restart.
  now=$(as_user "$pgbin/psql" -h "$dir" -p "$port" -U "$user" -d postgres -qAt -c "SHOW max_connections" 2>/dev/null || true)
  if [ "$now" != "$max_connections" ]; then
    as_user "$pgbin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -m fast -w -t 60 -o "$pgopts" restart >/dev/null
  fi
else
  as_user "$pgbin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 -o "$pgopts" start >/dev/null
fi
if [ "${fresh:-0}" = 1 ]; then
  as_user "$pgbin/psql" -h "$dir" -p "$port" -U "$user" -d postgres -qAt \
    -c "CREATE ROLE \"$local_user\" LOGIN" -c "CREATE DATABASE velmorix OWNER \"$local_user\"" >/dev/null
fi
drv=/usr/lib/x86_64-linux-gnu/odbc
cat >"$dir/odbcinst.ini" <<INI
[PostgreSQL ANSI]
Description=PostgreSQL ODBC driver (ANSI)
Driver=$drv/psqlodbca.so
INI
cat >"$dir/odbc.ini" <<INI
[velmorix]
Driver=PostgreSQL ANSI
Servername=$dir
Port=$port
Database=velmorix
Username=$local_user
UseServerSidePrepare=1
ByteaAsLongVarBinary=1
INI
chmod 644 "$dir/odbc.ini" "$dir/odbcinst.ini"
echo "Embedded PostgreSQL on 127.0.0.1:$port and $dir (ODBC data source \"velmorix\")"
