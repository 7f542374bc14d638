#!/usr/bin/env bash
# A pg server of its own for the tests that kill it (pgcrash, mariadbcrash):
# the same as pg.sh, on another folder and port.
exec "$(dirname "$0")/pg.sh" "$@"
