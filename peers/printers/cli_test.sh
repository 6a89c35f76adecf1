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
