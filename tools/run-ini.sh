#!/usr/bin/env bash
# Writes the default velmorix.ini of ./run.sh, once, with administrator
# credentials of its own:
#   run-ini.sh RUN_DIR PORT ENVIRONMENT DB_USER STOREDPW
# RUN_DIR gets velmorix.ini and admin-credentials (both owner-only) unless
# velmorix.ini is already there, in which case nothing changes. The ini holds
# only the stored form of the administrator's password (made by STOREDPW, the
# tools/storedpw program); the clear one is kept in admin-credentials alone
# and printed on standard output this once.
# DB_USER is the database role of ENVIRONMENT (peer authentication, no
# password): named in its section and its connection string, since the
# [General] login would otherwise be used as its database login too.
set -euo pipefail
dir=${1:-}; port=${2:-}; env=${3:-}; dbuser=${4:-}; storedpw=${5:-}
if [ -z "$dir" ] || [ -z "$port" ] || [ -z "$env" ] || [ -z "$dbuser" ] || [ ! -x "$storedpw" ]; then
  echo "usage: $0 RUN_DIR PORT ENVIRONMENT DB_USER STOREDPW" >&2
  exit 2
fi
ini="$dir/velmorix.ini"
cred="$dir/admin-credentials"
[ -f "$ini" ] && exit 0
umask 077
mkdir -p "$dir"
user=admin
# 24 characters of letters and digits from the kernel's random source.
password=$(LC_ALL=C tr -dc 'A-Za-z0-9' </dev/urandom | head -c 24 || true)
[ "${#password}" -eq 24 ] || { echo "run-ini.sh: no random password" >&2; exit 1; }
stored=$(printf '%s\n' "$password" | "$storedpw")
# Only this machine's own addresses are admitted until others are listed.
loopback="127.0.0.1,::1,::ffff:127.0.0.1"
tmp=$(mktemp "$dir/.velmorix.ini.XXXXXX")
cat >"$tmp" <<INI
[General]
Port=$port
Mode=STANDALONE
ThreadMin=10
ODBC30=1
ConsoleLog=1
EchoConsoleLog=1
user=$user
password=$stored
AllowHosts=$loopback
LockPeerClients=127.0.0.1 ::1
[sslconfigure]
enable=0
[POSTGRES]
ClientLibrary=libodbc.so.2
[$env]
ConnectionMode=2
ConnectionString=DSN=velmorix;UID=$dbuser;PWD=
user=$dbuser
INI
printf 'user=%s\npassword=%s\n' "$user" "$password" >"$cred.tmp"
mv "$cred.tmp" "$cred"
mv "$tmp" "$ini"
cat <<TXT
Wrote a default $ini
Administrator login of the monitor service (the administration client and the
graphical monitor): user "$user", password "$password".
It is kept in $cred (readable by you alone); this is the only time it is shown.
TXT
