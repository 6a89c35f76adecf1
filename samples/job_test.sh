#!/usr/bin/env bash
# qzx-sample-job tells what failed and exits non-zero: a cache that cannot be
# written is never reported as written, a damaged printer store never as an
# unknown printer.
set -euo pipefail
build=$1
QZX_ROOT=$(mktemp -d)
export QZX_ROOT
trap 'rm -rf "$QZX_ROOT"' EXIT
ppd="$QZX_ROOT/ppd"
mkdir "$ppd"
cp "$build"/samples/zarna/QZXZARNA.* "$build"/samples/zarna/QZXFONTS.INC "$ppd"/
"$build/peers/qzx-printers" add Z --driver "QZX Zarna PS" --port P --ppd "$ppd/QZXZARNA.PPD"
job="$build/samples/qzx-sample-job"
out="$QZX_ROOT/out"
err="$QZX_ROOT/err"
fails() {  # fails WHAT-IT-MUST-SAY: the job fails and says it
    if "$job" Z >"$out" 2>"$err"; then echo "the job succeeded"; cat "$out"; exit 1; fi
    grep -q -- "$1" "$err" || { echo "the job said:"; cat "$err"; exit 1; }
}

"$job" Z >"$out"
cache=$(sed -n 's/^configuration: .* built into //p' "$out")
[ -f "$cache" ] || { echo "no cache at '$cache'"; cat "$out"; exit 1; }
"$job" Z | grep -q "loaded from $cache"
# The print server's address is a note of the job's: saved to the printer's
# data and read back, it never reaches the core driver as an option.
"$job" Z >"$out"
grep -q '^core driver options' "$out" && grep -q '^  TwoWayComm = ' "$out" || {
    echo "no core driver options"; cat "$out"; exit 1
}
if grep -q 'QZXIPAddress' "$out"; then echo "a note reached the core driver"; cat "$out"; exit 1; fi

# A folder where the cache belongs: the configuration is built but never
# written.
rm "$cache"
mkdir "$cache"
fails "could not be written"
if grep -q "built into" "$out"; then echo "a cache that was not written was reported"; exit 1; fi
rmdir "$cache"

printf 'QZXH damaged' >"$QZX_ROOT/registry/SPOOLER.hive"
fails "is damaged"
if grep -q "no such printer" "$err"; then echo "a damaged store was blamed on the name"; exit 1; fi
