#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything (release) and runs the
# sample model through the system.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "$(nproc)"
bash samples/run.sh build/release
