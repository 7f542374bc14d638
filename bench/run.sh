#!/usr/bin/env bash
# The whole-road benchmark on a throw-away PostgreSQL, then the long scale test
# (1,000 connections on one server, label "scale").
#   bench/run.sh [benchmark arguments]     e.g. --benchmark_filter=Seek
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD_DIR:-build}
ninja -C "$BUILD" -j"${JOBS:-4}" bench_e2e skorv_scale_tests velmorix velmorix_nofile_shim
fx=$(mktemp -d /tmp/vmxbench.XXXXXX)
trap 'tests/support/pg.sh stop "$fx/pg.env" >/dev/null 2>&1 || true; rm -rf "$fx"' EXIT
tests/support/pg.sh start "$fx/pg.env"
VELMORIX_FIXTURE_DIR="$fx" "$BUILD/bench/bench_e2e" "$@"
(cd "$BUILD" && VELMORIX_SCALE=1 ctest -L scale --output-on-failure)
