#!/usr/bin/env bash
# kov's own instructions per echo round trip beside the thread-per-client
# loop's, counted by callgrind, where the timed rows of bench_kov move 2-3x
# from run to run on a shared machine.
#   bench/kov_instructions.sh [clients]     default 1
# Each side (BM_EngineEcho, BM_ThreadPerClientEcho) runs twice under
# callgrind, for KOV_INSTR_SECONDS (default 0.3) and three times that; the
# difference of the two runs divided by the difference of their round trips,
# so that the start, the connects and the ends cancel out. "server": the
# inclusive instructions of the server's threads (kov: its lane workers and
# lane helpers, not the lane keeper, which wakes by the clock; the other
# side: the blocking server's accept and connection threads); "process":
# everything the program ran, the clients (alike on both sides) among it.
# KOV_INSTR_KEEP=DIR keeps the longer runs' counts for callgrind_annotate.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD_DIR:-build}
CLIENTS=${1:-1}
SECONDS_SHORT=${KOV_INSTR_SECONDS:-0.3}
ninja -C "$BUILD" -j"${JOBS:-4}" bench_kov >/dev/null
out=$(mktemp -d /tmp/kovinstr.XXXXXX)
trap 'rm -rf "$out"' EXIT

# The inclusive instructions of the functions whose names match PATTERN,
# and the program's total.
count() {
  callgrind_annotate --inclusive=yes --threshold=100 "$1" 2>/dev/null |
    awk -v pat="$2" '{ n = $1; gsub(",", "", n) }
      / PROGRAM TOTALS/ { total = n }
      $0 ~ pat && / \[[^]]*\]$/ { sum += n }
      END { printf "%d %d\n", sum, total }'
}

# run ROW SECONDS TAG PATTERN: "<round trips> <server> <process>"
run() {
  local prefix="$out/$1.$3"
  KOV_BENCH_ROUND_TRIPS=1 valgrind -q --tool=callgrind --callgrind-out-file="$prefix.out" \
    "$BUILD/bench/bench_kov" --benchmark_filter="^BM_$1/$CLIENTS/real_time\$" --benchmark_min_time="$2" \
    >"$prefix.log" 2>&1 || { cat "$prefix.log" >&2; exit 1; }
  echo "$(sed -n 's/^round trips: //p' "$prefix.log") $(count "$prefix.out" "$4")"
}

printf '%-24s %12s %10s %10s\n' row "round trips" server process
for side in "EngineEcho|(epollThreadFunc|laneHelperFunc)[(]void" "ThreadPerClientEcho|BlockingEcho.*_M_run[(][)]"; do
  row=${side%%|*}
  pattern=${side#*|}
  read -r r1 s1 p1 < <(run "$row" "$SECONDS_SHORT" short "$pattern")
  read -r r2 s2 p2 < <(run "$row" "$(python3 -c "print(3 * $SECONDS_SHORT)")" long "$pattern")
  if ((r2 <= r1)); then
    echo "$row: both runs served $r1 round trips; raise KOV_INSTR_SECONDS (now $SECONDS_SHORT)" >&2
    exit 1
  fi
  if [ -n "${KOV_INSTR_KEEP:-}" ]; then mkdir -p "$KOV_INSTR_KEEP" && cp "$out/$row.long.out" "$KOV_INSTR_KEEP/$row.out"; fi
  printf '%-24s %12d %10d %10d\n' "$row/$CLIENTS" $((r2 - r1)) $(((s2 - s1) / (r2 - r1))) $(((p2 - p1) / (r2 - r1)))
done
