#!/usr/bin/env bash
# Runs every GoogleTest program of a build once as a whole, its tests in a
# shuffled order, several programs side by side. ctest runs each test in a
# process of its own, which hides a test that leaves something behind (a
# printer, a server, a file under the root) for the next one to trip over;
# here the tests of a program share one process and one root, as they do
# when a developer runs the program.
#   whole-programs.sh BUILD [SEED]    (SEED: gtest's random seed, 0 = from the clock)
set -euo pipefail
build=$(cd "$1" && pwd); seed=${2:-0}
parallel=${WHOLE_JOBS:-$(nproc)}
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# The programs and the tests of each that ctest would run (the corpus tests
# need their fixture and run apart).
(cd "$build" && ctest --show-only=json-v1) | python3 -c '
import json, sys
programs = {}
for t in json.load(sys.stdin)["tests"]:
    cmd = t.get("command", [])
    labels = next((p["value"] for p in t.get("properties", []) if p["name"] == "LABELS"), [])
    filters = [a[len("--gtest_filter="):] for a in cmd if a.startswith("--gtest_filter=")]
    if not filters or any(l.startswith("corpus") for l in labels):
        continue
    programs.setdefault(cmd[0], []).append(filters[0])
for program, tests in programs.items():
    print(program + "\t" + ":".join(tests))
' > "$logs/programs"

run_one() {  # program, filter, log
    local status=0
    timeout 900 "$1" --gtest_filter="$2" --gtest_shuffle --gtest_random_seed="$seed" \
        > "$3" 2>&1 || status=$?
    echo "$status" > "$3.status"
}

n=0
while IFS=$'\t' read -r program filter; do
    while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
    run_one "$program" "$filter" "$logs/$n.log" &
    echo "$program" > "$logs/$n.name"
    n=$((n + 1))
done < "$logs/programs"
wait

failed=0
for ((i = 0; i < n; i++)); do
    name=$(cat "$logs/$i.name")
    name=${name#"$build"/}
    seedused=$(grep -m1 -oE "seed of [0-9]+" "$logs/$i.log" | grep -oE '[0-9]+$' || true)
    if [ "$(cat "$logs/$i.log.status")" != 0 ]; then
        echo "whole program failed: $name (status $(cat "$logs/$i.log.status"), seed $seedused)"
        grep -E -B3 -A10 '(: Failure$|^\[  FAILED  \] [A-Za-z])' "$logs/$i.log" | head -120 || true
        tail -5 "$logs/$i.log"
        failed=1
    else
        echo "whole program passed: $name (seed $seedused)"
    fi
done
exit $failed
