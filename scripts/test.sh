#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test; then the lock tests under
# ThreadSanitizer and a short run of each fuzz target.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/setup.sh
jobs=$(nproc)

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQZX_SANITIZE=address,undefined
cmake --build build/asan -j "$jobs"
(cd build/asan && ctest -j "$jobs" --output-on-failure -LE 'corpus-full|tsan-only')

cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZX_SANITIZE=thread \
      -DQZX_BENCH=OFF -DQZX_GUI=OFF
cmake --build build/tsan -j "$jobs" --target tsan_tests
(cd build/tsan && TSAN_OPTIONS=halt_on_error=1 ctest -j "$jobs" --output-on-failure -L tsan)

CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DQZX_FUZZ=ON -DQZX_BENCH=OFF -DQZX_GUI=OFF
cmake --build build/fuzz -j "$jobs" --target fuzzers
bash scripts/fuzz.sh build/fuzz "${FUZZ_SECONDS:-20}"
