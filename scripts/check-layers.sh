#!/usr/bin/env bash
# Includes run one way; this prints every one that runs the other way and
# fails if there is one.
# - The tree's folders, lowest first: platform, model, settings, integration,
#   the deliverables (psrender, ui, bidiserver, reporter: none includes
#   another), peers, samples, then bench, fuzz and faultloop. Tests may also
#   include the peers and the samples' test helpers.
# - Within the platform: each folder may include its own headers and those of
#   the folders it stands on (platform/README.md); tests may also include the
#   test helpers of platform/testing.
set -euo pipefail
cd "$(dirname "$0")/.."
deliverables="psrender ui bidiserver reporter"
declare -A tree=(
  [platform]="platform"
  [model]="platform model"
  [settings]="platform model settings"
  [integration]="platform model settings integration"
  [psrender]="platform model settings integration psrender"
  [ui]="platform model settings integration ui"
  [bidiserver]="platform model settings integration bidiserver"
  [reporter]="platform model settings integration reporter"
  [peers]="platform model settings integration $deliverables peers"
  [samples]="platform model settings integration $deliverables peers samples"
  [bench]="platform model settings integration $deliverables peers samples bench"
  [fuzz]="platform model settings integration $deliverables peers samples fuzz"
  [faultloop]="platform model settings integration $deliverables peers samples faultloop"
)
declare -A platform=(
  [base]="base"
  [kernel]="base kernel"
  [rpc]="base kernel rpc"
  [graphics]="base graphics"
  [print]="base kernel rpc graphics print"
  [window]="base kernel rpc graphics window"
  [testing]="base kernel testing"
)
bad=0

# check ROOT PREFIX LAYERS TEST_EXTRA: each folder F of the array named LAYERS
# under ROOT may include "PREFIXG/..." only for G in LAYERS[F]; a test may also
# include what the pattern TEST_EXTRA matches.
check() {
  local root=$1 prefix=$2 test_extra=$4
  local -n layers=$3
  local folder hit file target ok a
  for folder in "${!layers[@]}"; do
    [ -d "$root/$folder" ] || continue
    while IFS= read -r hit; do
      file=${hit%%:*}
      file=${file#./}
      target=$(sed -E "s|.*#include \"$prefix([a-z]+)/.*|\\1|" <<<"${hit#*:}")
      [ -n "${layers[$target]+known}" ] || continue
      ok=0
      for a in ${layers[$folder]}; do [ "$a" = "$target" ] && ok=1; done
      case "$file" in */tests/*) [[ "${hit#*:}" =~ $test_extra ]] && ok=1 ;; esac
      if [ $ok = 0 ]; then
        echo "$file: includes $prefix$target/, which is not below $prefix$folder/"
        bad=1
      fi
    done < <(grep -rHE "#include \"$prefix[a-z]+/" "$root/$folder" --include='*.h' \
               --include='*.cpp' --include='*.c' --include='*.rc' --include='*.rc.in' || true)
  done
}

check . "" tree '"(peers|samples/testing|samples/tests)/'
check platform "platform/" platform '"platform/testing/'
exit $bad
