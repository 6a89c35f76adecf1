#!/usr/bin/env bash
# The properties library's choices reach the printed job, every step in its
# own process: qzx-uihost opens "Printing Preferences" with the UI plug-in,
# whose first page hosts the stand-in library's interface; duplex and a
# watermark of the user's are picked there, OK is pressed, qzx-pshost prints
# with the DEVMODE the sheet wrote, and Ghostscript renders the job.
set -euo pipefail
printers=$1 uihost=$2 pshost=$3 kwui=$4 kwpsr=$5 sample=$6 bidiclient=$7
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QZX_ROOT=$work/root
mkdir -p "$work/driver"
cp "$sample"/QZXZARNA.* "$sample"/QZXFONTS.INC "$work/driver"/
"$printers" add "Zarna Desk" --driver "QZX Zarna PS" --port IP_10.0.0.7 \
    --ppd "$work/driver/QZXZARNA.PPD" >/dev/null
# The model's two-way server is started and connected first, so that the
# sheet always finds it within its bounded wait and asks, once, about the
# installable options the server reported; the script answers.
"$bidiclient" "$work/driver/QZXZARNA.PPD" 10.0.0.7 0x0F >/dev/null
cat >"$work/script" <<SCRIPT
dialog click 1054
dialog click 1
page Zarna Print
select 4010 1
type 4017 CONFIDENTIAL
click 4018
render $work/library.png
ok
SCRIPT
"$uihost" --plugin "$kwui" --printer "Zarna Desk" --script "$work/script" \
    --out "$work/job.devmode" >"$work/uihost.log"
test -s "$work/library.png"
log=$QZX_ROOT/kw2/calls.log
grep -q '^edit Duplex=DuplexNoTumble notify=1' "$log"
grep -q '^edit watermark-added CONFIDENTIAL notify=1' "$log"
grep -q '^KW1_1DllEnd outstanding=0 ' "$log"
grep -q '^TQMDllEndEx outstanding=0 ' "$log"
if grep -q '^VIOLATION' "$log"; then
    grep '^VIOLATION' "$log" >&2
    exit 1
fi
"$pshost" --plugin "$kwpsr" --printer "Zarna Desk" --devmode "$work/job.devmode" \
    --out "$work/job.ps" --pages 2 >/dev/null
grep -q '^%%BeginFeature: \*Duplex DuplexNoTumble' "$work/job.ps" || {
    echo "the library's duplex choice is not in the job" >&2
    exit 1
}
# The watermark's resource, its text in hexadecimal.
grep -q 'QZXWaterMark' "$work/job.ps" && grep -q '434F4E464944454E5449414C' "$work/job.ps" || {
    echo "the library's watermark is not in the job" >&2
    exit 1
}
pages=$(gs -dSAFER -dBATCH -dNOPAUSE -sDEVICE=nullpage "$work/job.ps" \
    -c "(QZX-PAGES ) print currentpagedevice /PageCount get ==" 2>&1 | sed -n 's/^QZX-PAGES //p')
test "$pages" = 2 || {
    echo "Ghostscript rendered '$pages' pages" >&2
    exit 1
}
echo "ok: duplex and the watermark picked in the library reached the job"
