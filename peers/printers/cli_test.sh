#!/bin/sh
# qzx-printers end to end: each call is its own process, all under one root.
set -eu
tool="$1"
QZX_ROOT=$(mktemp -d)
export QZX_ROOT
trap 'rm -rf "$QZX_ROOT"' EXIT

"$tool" add "Office Zarna" --driver "QZX Zarna PS" --port IP_10.0.0.7 --ppd /ppd/Z.PPD \
    --config /drv/ui.so
"$tool" add '\\host\queue' --driver D --port P --ppd /ppd/Q.PPD --share queue --server '\\host'
if "$tool" add "office zarna" --driver D --port P --ppd /x 2>/dev/null; then
    echo "a second printer of the same name was added"; exit 1
fi
if "$tool" add NoPpd --driver D --port P 2>/dev/null; then
    echo "a printer without a PPD was added"; exit 1
fi
expected=$(printf '%s\n' \
    '\\host\queue	driver=D	port=P	ppd=/ppd/Q.PPD	config=	share=queue	server=\\host' \
    'Office Zarna	driver=QZX Zarna PS	port=IP_10.0.0.7	ppd=/ppd/Z.PPD	config=/drv/ui.so	share=	server=')
[ "$("$tool" list)" = "$expected" ] || { echo "list:"; "$tool" list; exit 1; }
"$tool" remove 'OFFICE ZARNA'
if "$tool" remove 'Office Zarna' 2>/dev/null; then echo "removed twice"; exit 1; fi
[ "$("$tool" list | wc -l)" -eq 1 ]

# A store that fails is said to fail, with a status to match; never "no
# printers" or "no such printer".
store="$QZX_ROOT/registry/SPOOLER.hive"
fails() {  # fails COMMAND...: it must fail and say $want
    said="$QZX_ROOT/said"
    if "$@" >/dev/null 2>"$said"; then echo "succeeded: $*"; exit 1; fi
    if ! grep -q -- "$want" "$said"; then echo "$*: said"; cat "$said"; exit 1; fi
    if grep -q "no such printer" "$said"; then echo "$*: blamed the name"; exit 1; fi
}
cp "$store" "$store.good"
printf 'QZXH damaged' >"$store"
want="is damaged"
fails "$tool" list
fails "$tool" remove '\\host\queue'
fails "$tool" add Other --driver D --port P --ppd /x
# The damaged store stays for its owner; moving it aside as told starts an
# empty one.
[ "$(cat "$store")" = "QZXH damaged" ]
"$tool" list 2>&1 | grep -q "mv '$store' '$store.damaged'"
mv "$store" "$store.damaged"
[ -z "$("$tool" list)" ]
"$tool" add Other --driver D --port P --ppd /x
# A folder where the store's lock belongs: nothing can be changed.
mv "$store.good" "$store"
rm "$QZX_ROOT/registry/SPOOLER.lock"
mkdir "$QZX_ROOT/registry/SPOOLER.lock"
want="access denied"
fails "$tool" remove '\\host\queue'
fails "$tool" add Third --driver D --port P --ppd /x
[ "$("$tool" list | wc -l)" -eq 1 ]

# Events reach the UI plug-in only through its object: a plug-in that does
# not load fails every event, and says so.
rmdir "$QZX_ROOT/registry/SPOOLER.lock"
want="the plug-in does not load"
fails env QZX_UI_PLUGIN="$QZX_ROOT/missing.so" "$tool" event Other init
fails env QZX_UI_PLUGIN="$QZX_ROOT/missing.so" "$tool" driver-event init --level 3 --driver D \
    --ppd /x
