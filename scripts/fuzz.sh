#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a few seconds, seeded from its corpus folder.
set -euo pipefail
build=$1; seconds=${2:-20}
top=$(cd "$(dirname "$0")/.." && pwd)
for f in "$build"/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  work=$(mktemp -d)
  seeds=()
  [ -d "$top/fuzz/seeds/$name" ] && seeds+=("$top/fuzz/seeds/$name")
  echo "fuzzing $name for ${seconds}s"
  "$f" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$work/" "$work" "${seeds[@]}" \
    > "$work/log" 2>&1 || { tail -50 "$work/log"; exit 1; }
  grep -E 'stat::number_of_executed_units' "$work/log" || true
  rm -rf "$work"
done
