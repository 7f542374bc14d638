#!/usr/bin/env bash
# run.sh <fuzz program> <seed corpus dir>
# Runs every committed input (regression inputs among them), then mutates
# for VELMORIX_FUZZ_SECONDS (default 5). A crash, a sanitizer report, a leak
# or an input slower than VELMORIX_FUZZ_TIMEOUT seconds (default 10) ends it
# with a non-zero code; the input is kept under findings/ in the build dir.
# New inputs go to a scratch directory, or to VELMORIX_FUZZ_CORPUS when set
# (so that a long run can be resumed).
set -euo pipefail
bin=$1
seeds=$2
name=$(basename "$bin")
secs=${VELMORIX_FUZZ_SECONDS:-5}
findings="$(dirname "$bin")/findings"
mkdir -p "$findings"
if [[ -n "${VELMORIX_FUZZ_CORPUS:-}" ]]; then
  work="$VELMORIX_FUZZ_CORPUS"
  mkdir -p "$work"
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/$name.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
# 0 seconds: the committed inputs only, no mutation.
if [[ "$secs" == 0 ]]; then limit=(-runs=0); else limit=(-max_total_time="$secs"); fi
"$bin" "${limit[@]}" -timeout="${VELMORIX_FUZZ_TIMEOUT:-10}" -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$findings/$name-" "$work" "$seeds"
