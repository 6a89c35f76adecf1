#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a few seconds, seeded from its
# corpus folder: several side by side (half the cores, FUZZ_JOBS to choose),
# each reported in turn once all have ended.
set -euo pipefail
build=$1; seconds=${2:-20}
top=$(cd "$(dirname "$0")/.." && pwd)
cores=$(nproc)
parallel=${FUZZ_JOBS:-$(( cores > 1 ? cores / 2 : 1 ))}
runs=$(mktemp -d)
trap 'rm -rf "$runs"' EXIT

fuzz_one() {  # target, its folder under $runs
  local f=$1 dir=$2 name seeds=()
  name=$(basename "$f")
  mkdir -p "$dir/corpus"
  [ -d "$top/fuzz/seeds/$name" ] && seeds+=("$top/fuzz/seeds/$name")
  local status=0
  "$f" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$dir/" \
    "$dir/corpus" "${seeds[@]}" > "$dir/log" 2>&1 || status=$?
  echo "$status" > "$dir/status"
}

names=()
for f in "$build"/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  fuzz_one "$f" "$runs/$name" &
  names+=("$name")
done
wait

failed=0
for name in "${names[@]}"; do
  echo "fuzzing $name for ${seconds}s"
  if [ "$(cat "$runs/$name/status" 2>/dev/null || echo 1)" != 0 ]; then
    tail -50 "$runs/$name/log"
    failed=1
    continue
  fi
  grep -E 'stat::number_of_executed_units' "$runs/$name/log" || true
done
exit $failed
