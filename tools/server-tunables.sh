#!/usr/bin/env bash
# Prints the GLIBC_TUNABLES the server program runs under (./run.sh, the
# instruction count, the scale test): the caller's own, with a per-thread
# cache of 32 freed blocks of each size unless the caller sets that count.
# glibc keeps 7. The database driver frees 9 to 10 blocks of one size in
# every statement, and what overflowed went through the arena's bins: the
# larger cache cut the driver's instructions per request by 5 to 10 %
# (bench/instructions.sh), and 1,000 sessions took the same memory.
set -euo pipefail
cache=glibc.malloc.tcache_count=32
case ":${GLIBC_TUNABLES:-}:" in
  *:glibc.malloc.tcache_count=*) printf '%s\n' "$GLIBC_TUNABLES" ;;
  ::) printf '%s\n' "$cache" ;;
  *) printf '%s\n' "$GLIBC_TUNABLES:$cache" ;;
esac
