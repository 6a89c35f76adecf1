#!/bin/sh
# Records the functions a warm load runs and writes them as the link order
# the warm path's libraries are linked in (cmake/warmload.order), so that the
# code a fresh process runs to load a cache sits on few pages.
#
# usage: scripts/warm-order.sh BUILD_DIR PPD... > cmake/warmload.order
# BUILD_DIR holds a built bench/bench_firstload. Each PPD is built cold once,
# then its warm load, without and with the option forest, runs under
# callgrind, which collects from the load's entry to its return alone. The
# functions that ran are written as their function sections' names, those
# that more of the loads ran first: what every load runs then lies on the
# first pages, and a small PPD's load does not touch the pages of what only
# a large or multilingual one needs.
#
# The order in the tree was made from four PPDs of the corpus
# (scripts/ppd-corpus extracts it):
#   op_ppd_openprinting_Ricoh_PS_Ricoh-Pro_C5300S_PS.ppd (500 KB)
#   op_ppd_openprinting_Kyocera_en_Kyocera_Mita_KM-5530_en.ppd (98 KB)
#   sp_hp-ppd_HP_HP_ColorLaserJet_5-5M.ppd (25 KB)
#   op_ppd_openprinting_Lexmark_Lexmark_MS725_Series.ppd (152 KB, multilingual)
# A changed order does not relink by itself: touch a source of each library.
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
    for way in warm forest; do
        LD_BIND_NOW=1 valgrind --tool=callgrind --demangle=no --compress-strings=no \
            --collect-atstart=no --toggle-collect='*FirstLoadUnderTest*' \
            --callgrind-out-file="$work/$name.$way.out" \
            "$bench" --child=$way "$work/$name.PPD" 1 --no-populate > /dev/null 2>&1
        # "fn=name" is a function that ran (and "cfn=name" one it called);
        # names of addresses without a symbol ("0x...") and valgrind's own
        # are left out. A complete object's constructor or destructor (C1,
        # D1) is an alias GCC places in its base object twin's section (C2,
        # D2): both are named.
        sed -n "s/^c\{0,1\}fn=\([_A-Za-z][^ ()']*\)\('[0-9]*\)\{0,1\}$/.text.\1/p" \
            "$work/$name.$way.out" |
            sed -e 'p' -e '/C1E/!{/D1E/!d}' -e 's/C1E/C2E/' -e 's/D1E/D2E/' |
            LC_ALL=C sort -u > "$work/$name.$way.ran"
    done
done
cat "$work"/*.ran | LC_ALL=C sort | uniq -c | LC_ALL=C sort -k1,1nr -k2,2 | awk '{ print $2 }'
