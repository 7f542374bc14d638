#!/usr/bin/env bash
# Builds lib_gzip_tests (and the vzip program they drive) with AddressSanitizer
# and UBSan in a build directory of its own, then runs them. The first
# argument, or ASAN_BUILD_DIR, names that directory.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${1:-${ASAN_BUILD_DIR:-$ROOT/build-asan-gzip}}"
JOBS="${ASAN_JOBS:-2}"

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DVELMORIX_ASAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --target lib_gzip_tests -j "$JOBS"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
exec "$BUILD/lib_gzip/lib_gzip_tests" --gtest_brief=1
