#!/usr/bin/env bash
# Both driver hosts in their own processes: qzx-uihost applies a sheet and
# writes the job's DEVMODE (naming the picture it wrote), qzx-pshost prints
# with it, Ghostscript renders the job, and the choice made in the sheet is in
# the job. qzx-uihost --help tells the script's every action and how to
# install a printer for it; a run stops at the line it cannot satisfy and says
# what it left as it was.
set -euo pipefail
printers=$1 uihost=$2 pshost=$3 uiplugin=$4 psplugin=$5 sample=$6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QZX_ROOT=$work/root
"$printers" add "Zarna Desk" --driver "QZX Zarna PS" --port IP_10.0.0.7 \
    --ppd "$sample/QZXZARNA.PPD" >/dev/null
printf 'click 1001\ntype 1003 2\nrender %s\napply\nok\n' "$work/sheet.png" >"$work/script"
"$uihost" --plugin "$uiplugin" --printer "Zarna Desk" --script "$work/script" \
    --option %OutputPSLevel=2 --out "$work/job.devmode" | tee "$work/out"
test -s "$work/sheet.png"
grep -qxF "picture $work/sheet.png" "$work/out" || {
    echo "the picture written is not named" >&2
    exit 1
}
# --help tells every action of the script language.
"$uihost" --help >"$work/help"
for action in page tab select click dblclick type replace render render-each answer apply ok \
    cancel help dialog; do
    grep -qE "^  (.*\| )?(dialog )?$action( |$)" "$work/help" || {
        echo "--help does not tell the action $action" >&2
        exit 1
    }
done
grep -q 'qzx-printers add "Zarna Desk"' "$work/help" && grep -q 'qzx-printers --help' "$work/help" || {
    echo "--help does not tell how to install a printer" >&2
    exit 1
}
"$printers" --help | grep -q '^usage: qzx-printers add NAME' || {
    echo "qzx-printers --help does not tell its commands" >&2
    exit 1
}
# A line that cannot be satisfied stops the run before OK is pressed, and the
# run says where it stopped and what it left.
printf 'click 1001\nanswer 1\nclick 1001\nok\n' >"$work/stop"
status=0
"$uihost" --plugin "$uiplugin" --printer "Zarna Desk" --script "$work/stop" \
    --out "$work/stopped.devmode" >/dev/null 2>"$work/stop.err" || status=$?
test "$status" = 1 && test ! -e "$work/stopped.devmode" || {
    echo "a run that could not answer ended with $status" >&2
    exit 1
}
for said in "$work/stop:2: answer 1: no message box came to take it; line 3 (click 1001) brought none" \
    "the run stopped after line 3: no later line was played; the sheet was cancelled, with no" \
    ; do
    grep -qF "$said" "$work/stop.err" || {
        echo "the stopped run did not say: $said" >&2
        cat "$work/stop.err" >&2
        exit 1
    }
done
# An unknown action is told the actions there are.
printf 'press 1001\n' >"$work/unknown"
status=0
"$uihost" --plugin "$uiplugin" --printer "Zarna Desk" --script "$work/unknown" \
    2>"$work/unknown.err" >/dev/null || status=$?
test "$status" = 2 && grep -qF "\"press\" is not an action; the actions are page, tab, select," \
    "$work/unknown.err" || {
    echo "an unknown action ended with $status" >&2
    cat "$work/unknown.err" >&2
    exit 1
}
"$pshost" --plugin "$psplugin" --printer "Zarna Desk" --devmode "$work/job.devmode" \
    --out "$work/job.ps" --pages 2 >/dev/null
grep -q '^%%BeginFeature: \*Duplex DuplexNoTumble' "$work/job.ps" || {
    echo "the sheet's duplex choice is not in the job" >&2
    exit 1
}
grep -q '^%%LanguageLevel: 2' "$work/job.ps" || {
    echo "the core driver's language level is not the job's" >&2
    exit 1
}
pages=$(gs -dSAFER -dBATCH -dNOPAUSE -sDEVICE=nullpage "$work/job.ps" \
    -c "(QZX-PAGES ) print currentpagedevice /PageCount get ==" 2>&1 | sed -n 's/^QZX-PAGES //p')
test "$pages" = 2 || {
    echo "Ghostscript rendered '$pages' pages" >&2
    exit 1
}
# A cancelled sheet writes nothing.
printf 'click 1001\ncancel\n' >"$work/cancel"
status=0
"$uihost" --plugin "$uiplugin" --printer "Zarna Desk" --script "$work/cancel" \
    --out "$work/cancelled.devmode" >/dev/null || status=$?
test "$status" = 3 && test ! -e "$work/cancelled.devmode"
echo "ok: the sheet's choice reached the job"
