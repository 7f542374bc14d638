#!/usr/bin/env bash
# The whole-road benchmark on a throw-away PostgreSQL (and a PgBouncer in
# front of it for the anchor), then the long scale tests (label "scale":
# 1,000 connections on one server, 1,000 connecting at once on the embedded default).
#   bench/run.sh [benchmark arguments]     e.g. --benchmark_filter=Seek
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD_DIR:-build}
ninja -C "$BUILD" -j"${JOBS:-4}" bench_e2e skorv_scale_tests velmorix velmorix_nofile_shim
fx=$(mktemp -d /tmp/vmxbench.XXXXXX)
trap 'tests/support/pgbouncer.sh stop "$fx/pgbouncer.env" >/dev/null 2>&1 || true
      tests/support/pg.sh stop "$fx/pg.env" >/dev/null 2>&1 || true; rm -rf "$fx"' EXIT
tests/support/pg.sh start "$fx/pg.env"
# The anchor: the same replayed statements through PgBouncer (session mode).
tests/support/pgbouncer.sh start "$fx/pg.env" "$fx/pgbouncer.env"
VELMORIX_FIXTURE_DIR="$fx" VELMORIX_PGBOUNCER_PORT=$(sed -n 's/^PORT=//p' "$fx/pgbouncer.env") \
  "$BUILD/bench/bench_e2e" "$@"
(cd "$BUILD" && VELMORIX_SCALE=1 ctest -L scale --output-on-failure)
