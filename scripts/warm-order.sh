#!/bin/sh
# Records the functions a warm load runs and writes them as the link order
# the warm path's libraries are linked in (cmake/warmload.order), so that the
# code a fresh process runs to load a cache sits on few pages.
#
# usage: scripts/warm-order.sh BUILD_DIR PPD... > cmake/warmload.order
# BUILD_DIR holds a built bench/bench_firstload. Each PPD is built cold once,
# then its warm load with the option forest runs under callgrind, which
# collects from the load's entry to its return alone; the functions it ran
# are written as their function sections' names, sorted, without repeats.
set -eu
build=$1
shift
bench=$build/bench/bench_firstload
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for ppd in "$@"; do
    name=$(basename "$ppd" | sed 's/\.[^.]*$//')
    cp "$ppd" "$work/$name.PPD"
    LD_BIND_NOW=1 "$bench" --child=cold "$work/$name.PPD" 1 --no-populate > /dev/null
    LD_BIND_NOW=1 valgrind --tool=callgrind --demangle=no --compress-strings=no --collect-atstart=no \
        --toggle-collect='*FirstLoadUnderTest*' --callgrind-out-file="$work/$name.out" \
        "$bench" --child=forest "$work/$name.PPD" 1 --no-populate > /dev/null 2>&1
done
# "fn=name" is a function that ran (and "cfn=name" one it called); names
# of addresses without a symbol ("0x...") and valgrind's own are left out.
sed -n "s/^c\{0,1\}fn=\([_A-Za-z][^ ()']*\)\('[0-9]*\)\{0,1\}$/.text.\1/p" "$work"/*.out | LC_ALL=C sort -u
