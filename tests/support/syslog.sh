#!/usr/bin/env bash
# A throw-away rsyslog for the tests labelled "syslog": one TCP input (imtcp,
# octet counting or line framing) on 127.0.0.1 and a free port, every record
# written to one file, one line of '|'-separated fields per record:
#   pri|version|timestamp|hostname|app-name|procid|msgid|structured-data|msg|raw message
# (rsyslog reads a message as RFC 5424 only with version 1; any other version
# is read the old way, and the raw message shows what arrived).
#   syslog.sh start ENVFILE | syslog.sh stop ENVFILE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"

cmd=${1:-}; envfile=${2:-}
[ -n "$cmd" ] && [ -n "$envfile" ] || { echo "usage: $0 start|stop ENVFILE" >&2; exit 2; }

stop() {
  local dir pid
  dir=$(env_get "$envfile" SYSLOG_DIR)
  if [ -n "$dir" ] && [ -f "$dir/rsyslogd.pid" ]; then
    pid=$(cat "$dir/rsyslogd.pid")
    if [ -n "$pid" ] && kill "$pid" 2>/dev/null; then
      wait_for 10 bash -c "! kill -0 $pid" || kill -9 "$pid" 2>/dev/null || true
    fi
  fi
  if [ -n "$dir" ] && [ -d "$dir" ]; then rm -rf "$dir"; fi
  rm -f "$envfile"
}

start() {
  stop
  command -v rsyslogd >/dev/null || { echo "rsyslogd is not installed (tests/support/deps.sh)" >&2; exit 1; }
  local dir port
  dir=$(mktemp -d /tmp/velmorix-syslog.XXXXXX)
  chmod 700 "$dir"
  for attempt in 1 2 3 4 5; do
    port=$(free_port)
    cat >"$dir/rsyslog.conf" <<CONF
global(workDirectory="$dir")
module(load="imtcp")
template(name="fields" type="string"
         string="%pri%|%protocol-version%|%timestamp:::date-rfc3339%|%hostname%|%app-name%|%procid%|%msgid%|%structured-data%|%msg%|%rawmsg%\n")
ruleset(name="records") {
  action(type="omfile" file="$dir/records.log" template="fields" flushOnTXEnd="on" asyncWriting="off")
}
input(type="imtcp" port="$port" address="127.0.0.1" ruleset="records")
CONF
    rm -f "$dir/rsyslogd.pid"
    rsyslogd -f "$dir/rsyslog.conf" -i "$dir/rsyslogd.pid" >"$dir/rsyslogd.out" 2>&1 || true
    if wait_for 10 bash -c "exec 3<>/dev/tcp/127.0.0.1/$port"; then
      write_env "$envfile" "SYSLOG_DIR=$dir" "PORT=$port" "RECORDS=$dir/records.log"
      echo "rsyslog fixture on 127.0.0.1:$port in $dir"
      return 0
    fi
    [ -f "$dir/rsyslogd.pid" ] && kill "$(cat "$dir/rsyslogd.pid")" 2>/dev/null || true
  done
  cat "$dir/rsyslogd.out" >&2 || true
  rm -rf "$dir"
  echo "rsyslog did not start" >&2
  exit 1
}

case $cmd in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop ENVFILE" >&2; exit 2 ;;
esac
