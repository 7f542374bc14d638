#!/usr/bin/env bash
# A mariadb server of its own for the tests that kill it (pgcrash, mariadbcrash):
# the same as mariadb.sh, on another folder and port.
exec "$(dirname "$0")/mariadb.sh" "$@"
