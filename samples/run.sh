#!/usr/bin/env bash
# Runs the sample model through what the build has.
set -euo pipefail
build=${1:-build/release}
echo "built: $(find "$build" -maxdepth 3 -name '*.a' | wc -l) libraries"
# The PPD reader: the English model with its language module, then the
# Japanese variant (code page 932) with the same module.
"$build/samples/ppd_lists" "$build/samples/zarna/QZXZARNA.PPD"
"$build/samples/ppd_lists" "$build/samples/zarna/QZXZARNJ.PPD" "$build/samples/zarna/QZXZARNA.LAN"
