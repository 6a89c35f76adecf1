#!/usr/bin/env bash
# The installable options page in real processes: qzx-uihost opens the
# printer-properties sheet of a printer of the sample model with the UI
# plug-in, asks the print server through the model's two-way server and
# server-access library for the installed options (1 GB and the booklet
# maker), removes the booklet maker, installs the stapler by double-click
# (the constraint check asks for the booklet maker it needs, and the script
# accepts), and presses OK. qzx-pshost then prints with the
# DEVMODE the sheet left through the rendering plug-in, the installed
# options' code is in the job, and Ghostscript runs it. A run whose script
# cannot be satisfied stops before OK: the printer's data and the user's
# settings stay as they were.
set -euo pipefail
printers=$1 uihost=$2 pshost=$3 uiplugin=$4 psplugin=$5 sample=$6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QZX_ROOT=$work/root
driver=$work/driver
mkdir -p "$driver"
cp "$sample"/QZXZARNA.* "$sample"/QZXZARNARes.xml "$sample"/QZXFONTS.INC "$driver"/
"$printers" add "Zarna Lab" --driver "QZX Zarna PS" --port IP_10.0.0.7 \
    --ppd "$driver/QZXZARNA.PPD" >/dev/null
"$printers" dump >"$work/before"
cat >"$work/stop" <<SCRIPT
page Installable Options
answer 1
render $work/stop.png
ok
SCRIPT
status=0
"$uihost" --plugin "$uiplugin" --printer "Zarna Lab" --device --script "$work/stop" \
    --out "$work/stopped.devmode" >/dev/null 2>"$work/stop.err" || status=$?
"$printers" dump >"$work/after"
test "$status" = 1 && test ! -e "$work/stopped.devmode" &&
    grep -qF "stop:2: answer 1: no message box came to take it" "$work/stop.err" || {
    echo "a run with an answer no box took ended with $status" >&2
    cat "$work/stop.err" >&2
    exit 1
}
cmp -s "$work/before" "$work/after" || {
    echo "the run that stopped changed the printer's state:" >&2
    diff "$work/before" "$work/after" >&2
    exit 1
}

cat >"$work/script" <<SCRIPT
page Installable Options
click 1334
click 1343
render $work/server.png
dblclick 1217 Booklet Maker
answer 1 $work/question.png
dblclick 1190 Stapler
render $work/installed.png
ok
SCRIPT
"$uihost" --plugin "$uiplugin" --printer "Zarna Lab" --device --script "$work/script" \
    --out "$work/job.devmode" >/dev/null
test -s "$work/installed.png" && test -s "$work/server.png" && test -s "$work/question.png"
"$pshost" --plugin "$psplugin" --printer "Zarna Lab" --devmode "$work/job.devmode" \
    --out "$work/job.ps" --pages 1 >/dev/null
for feature in '\*QZXStapler True' '\*QZXFinisher Booklet'; do
    grep -q "^%%BeginFeature: $feature" "$work/job.ps" || {
        echo "the installed option $feature is not in the job" >&2
        exit 1
    }
done
gs -dSAFER -dBATCH -dNOPAUSE -sDEVICE=nullpage "$work/job.ps" \
    -c "userdict /QZXStapler get userdict /QZXFinisher get (QZX-INSTALLED ) print == ==" \
    2>&1 | grep -q '^QZX-INSTALLED (Booklet)' || {
    echo "Ghostscript did not run the installed options' code" >&2
    exit 1
}
echo "ok: the options installed on the page and taken from the server reached the job"
