#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test. Then a
# second build by clang ("<build>-san"): the libraries and the unit tests
# under AddressSanitizer and UBSan, and the fuzz programs, each replaying its
# committed inputs and then mutating for VELMORIX_FUZZ_SECONDS (default 5).
# VELMORIX_SANITIZE=0 skips that build.
set -euo pipefail
cd "$(dirname "$0")"
bash tests/support/deps.sh
BUILD=${BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j"$(nproc)"
(cd "$BUILD" && ctest --output-on-failure -j"$(nproc)" --timeout 300 "$@")
if [[ "${VELMORIX_SANITIZE:-1}" != 0 ]]; then
  CC=clang CXX=clang++ cmake -S . -B "$BUILD-san" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELMORIX_FUZZ=ON >/dev/null
  cmake --build "$BUILD-san" -j"$(nproc)" --target velmorix_unit_tests velmorix_fuzzers
  cd "$BUILD-san"
  # Left out here: the descriptor-exhaustion test (UBSan's own memory check
  # needs a descriptor there).
  ctest --output-on-failure -j"$(nproc)" --timeout 300 -L unit \
    -E '^EngineLimits\.MoreClientsThanDescriptorsAreServedWhenOthersLeave$'
  # The committed corpus (regression inputs among them), then a few seconds
  # of mutation each; 0 replays the corpus only.
  VELMORIX_FUZZ_SECONDS=${VELMORIX_FUZZ_SECONDS:-5} \
    ctest --output-on-failure -j"$(nproc)" --timeout $((${VELMORIX_FUZZ_SECONDS:-5} + 300)) -L fuzz
fi
