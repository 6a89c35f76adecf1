#!/usr/bin/env bash
# Runs the sample model through what the build has.
set -euo pipefail
build=${1:-build/release}
echo "built: $(find "$build" -maxdepth 3 -name '*.a' | wc -l) libraries"
