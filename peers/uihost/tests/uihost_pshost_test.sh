#!/usr/bin/env bash
# Both driver hosts in their own processes: qzx-uihost applies a sheet and
# writes the job's DEVMODE (naming the picture it wrote), qzx-pshost prints
# with it, Ghostscript renders the job, and the choice made in the sheet is in
# the job. qzx-uihost --help tells the script's every action.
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
for action in page tab select click dblclick type render render-each answer apply ok cancel \
    help dialog; do
    grep -qE "^  (.*\| )?(dialog )?$action( |$)" "$work/help" || {
        echo "--help does not tell the action $action" >&2
        exit 1
    }
done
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
