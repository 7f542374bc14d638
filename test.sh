#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test. Then a
# second build by clang ("<build>-san"): the libraries and the unit tests
# under AddressSanitizer and UBSan, and the fuzz programs, each replaying its
# committed inputs and then mutating for VELMORIX_FUZZ_SECONDS (default 5).
# VELMORIX_SANITIZE=0 skips that build.
#
# The second build compiles at the lowest priority while the first build's
# tests run: those mostly wait on servers, sockets and timers, and the
# compiler takes the processor time they leave.
set -euo pipefail
cd "$(dirname "$0")"
bash tests/support/deps.sh
BUILD=${BUILD_DIR:-build}
CTEST_ARGS=("$@")
SANITIZE=${VELMORIX_SANITIZE:-1}
# CI's builds carry line tables only (a report keeps its file:line; linking
# reads a third of the bytes); a developer's build keeps its full debug information.
CONFIG=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [[ "${CI:-}" == true ]]; then
  CONFIG+=("-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
           "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
fi

# Each step ends with a line of its wall and processor seconds (CI's budget).
step() {
  local TIMEFORMAT="== $1: %0R s wall, %0U s user, %0S s sys"
  time "$2"
}
plain_build() {
  cmake -S . -B "$BUILD" "${CONFIG[@]}" >/dev/null
  cmake --build "$BUILD" -j"$(nproc)"
}
plain_tests() {
  (cd "$BUILD" && ctest --output-on-failure -j"$(nproc)" --timeout 300 "${CTEST_ARGS[@]}")
}
san_build() {
  CC=clang CXX=clang++ cmake -S . -B "$BUILD-san" "${CONFIG[@]}" -DVELMORIX_FUZZ=ON >/dev/null
  cmake --build "$BUILD-san" -j"$(nproc)" --target velmorix_unit_tests velmorix_fuzzers
}
san_unit_tests() {
  # Left out here: the descriptor-exhaustion test (UBSan's own memory check
  # needs a descriptor there).
  (cd "$BUILD-san" && ctest --output-on-failure -j"$(nproc)" --timeout 300 -L unit \
    -E '^EngineLimits\.MoreClientsThanDescriptorsAreServedWhenOthersLeave$')
}
fuzz() {
  # The committed corpus (regression inputs among them), then a few seconds
  # of mutation each; 0 replays the corpus only.
  local seconds=${VELMORIX_FUZZ_SECONDS:-5}
  (cd "$BUILD-san" && VELMORIX_FUZZ_SECONDS=$seconds \
    ctest --output-on-failure -j"$(nproc)" --timeout $((seconds + 300)) -L fuzz)
}

step "plain build" plain_build
san_pid=
if [[ "$SANITIZE" != 0 ]]; then
  mkdir -p "$BUILD-san"
  (renice -n 19 -p "$BASHPID" >/dev/null; step "sanitizer build" san_build) \
    >"$BUILD-san/build.log" 2>&1 &
  san_pid=$!
fi
plain_rc=0
step "plain tests" plain_tests || plain_rc=$?
if [[ -n "$san_pid" ]]; then
  san_rc=0
  wait "$san_pid" || san_rc=$?
  if ((san_rc)); then
    cat "$BUILD-san/build.log"
    exit "$san_rc"
  fi
  tail -n 1 "$BUILD-san/build.log"
fi
((plain_rc == 0)) || exit "$plain_rc"
if [[ "$SANITIZE" != 0 ]]; then
  step "sanitizer unit tests" san_unit_tests
  step "fuzz" fuzz
fi
