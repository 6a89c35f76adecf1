#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test; then the tests again in the
# optimised build (GCC raises warnings at -O3 that a debug build never sees),
# there also each test program once as a whole in a shuffled order, the lock
# tests under ThreadSanitizer and a short run of each fuzz target.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/setup.sh
bash scripts/check-layers.sh
jobs=$(nproc)

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQZX_SANITIZE=address,undefined
cmake --build build/asan -j "$jobs"
summary() {  # the closing line of a ctest log, as "N passed, N failed"
  local line total failed
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -1)
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
  failed=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")
  echo "$2: $((total - failed)) passed, $failed failed"
}
mkdir -p build
if ! (cd build/asan && ctest -j "$jobs" --output-on-failure -LE 'corpus-full|tsan-only') 2>&1 |
    tee build/asan-ctest.log; then
  summary build/asan-ctest.log tests
  exit 1
fi

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "$jobs"
(cd build/release && ctest -j "$jobs" --output-on-failure -LE 'corpus-full|tsan-only')
bash scripts/whole-programs.sh build/release

cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZX_SANITIZE=thread \
      -DQZX_BENCH=OFF -DQZX_GUI=OFF
cmake --build build/tsan -j "$jobs" --target tsan_tests
(cd build/tsan && TSAN_OPTIONS=halt_on_error=1 ctest -j "$jobs" --output-on-failure -L tsan)

CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DQZX_FUZZ=ON -DQZX_BENCH=OFF -DQZX_GUI=OFF
cmake --build build/fuzz -j "$jobs" --target fuzzers
bash scripts/fuzz.sh build/fuzz "${FUZZ_SECONDS:-20}"
summary build/asan-ctest.log tests
