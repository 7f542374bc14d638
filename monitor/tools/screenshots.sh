#!/usr/bin/env bash
# PNGs of each page and window of tarnwicke, as the administrator and as the
# monitoring user (OUTDIR/administrador, OUTDIR/monitoramento): starts a throw-away PostgreSQL,
# the server program with a few working sessions and the monitor under its
# own Xvfb, then stops them all.
#   monitor/tools/screenshots.sh [OUTDIR]   (default: build/screenshots)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$root/build}
out=$(realpath -m "${1:-$build/screenshots}")
driver=$build/monitor/tarnwicke_screens
[ -x "$driver" ] || cmake --build "$build" -j3 --target tarnwicke_screens
fixtures=$(mktemp -d /tmp/tarnwicke-shots.XXXXXX)
trap '"$root/tests/support/pg.sh" stop "$fixtures/pg.env" >/dev/null 2>&1 || true; rm -rf "$fixtures"' EXIT
"$root/tests/support/pg.sh" start "$fixtures/pg.env" >/dev/null
VELMORIX_FIXTURE_DIR=$fixtures "$driver" "$out"
