#!/usr/bin/env bash
# The platform's folders depend one way: each may include its own headers and
# those of the folders it stands on (platform/README.md). Prints every include
# that runs the other way and fails if there is one. Tests may also include
# the test helpers of platform/testing.
set -euo pipefail
cd "$(dirname "$0")/../platform"
declare -A allowed=(
  [base]="base"
  [kernel]="base kernel"
  [rpc]="base kernel rpc"
  [graphics]="base graphics"
  [print]="base kernel rpc graphics print"
  [window]="base kernel rpc graphics window"
  [testing]="base kernel testing"
)
bad=0
for folder in "${!allowed[@]}"; do
  while IFS= read -r hit; do
    file=${hit%%:*}
    target=$(sed -E 's/.*#include "platform\/([a-z]+)\/.*/\1/' <<<"${hit#*:}")
    ok=0
    for a in ${allowed[$folder]}; do [ "$a" = "$target" ] && ok=1; done
    case "$file" in */tests/*) [ "$target" = testing ] && ok=1 ;; esac
    if [ $ok = 0 ]; then
      echo "platform/$file: includes platform/$target/, above $folder/"
      bad=1
    fi
  done < <(grep -rHE '#include "platform/[a-z]+/' "$folder" || true)
done
exit $bad
