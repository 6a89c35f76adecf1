#!/usr/bin/env bash
# The N-Up setting in a real job: qzx-pshost prints through the rendering
# plug-in for a printer whose PPD turns landscape by Plus90, and for one
# whose PPD does not; Ghostscript renders each job with the controller's
# N-Up procedure defined and says what the job handed it.
set -euo pipefail
printers=$1 pshost=$2 psplugin=$3 sample=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QZX_ROOT=$work/root
for orientation in Plus90 Minus90; do
    driver=$work/$orientation
    mkdir -p "$driver"
    cp "$sample"/QZXZARNA.PPD "$sample"/QZXZARNA.LAN "$sample"/QZXFONTS.INC "$driver"/
    printf '*LandscapeOrientation: %s\n' "$orientation" >>"$driver/QZXZARNA.PPD"
    "$printers" add "Zarna $orientation" --driver "QZX Zarna PS" --port IP_10.0.0.7 \
        --ppd "$driver/QZXZARNA.PPD" >/dev/null
    "$pshost" --plugin "$psplugin" --printer "Zarna $orientation" --out "$work/job.ps" \
        --pages 2 >/dev/null
    expected=false
    [ "$orientation" = Plus90 ] && expected=true
    grep -q "^{ 1 $expected ZarnaYKdict /QZXDoing_N_Up get exec } if" "$work/job.ps" || {
        echo "the $orientation job's N-Up setting is not $expected" >&2
        exit 1
    }
    answer=$(gs -dSAFER -dBATCH -dNOPAUSE -sDEVICE=nullpage \
        -c "userdict /ZarnaYKdict 1 dict dup /QZXDoing_N_Up { (QZX-NUP ) print == (QZX-NUP-COUNT ) print == } put put" \
        -f "$work/job.ps" \
        -c "(QZX-PAGES ) print currentpagedevice /PageCount get ==" 2>&1)
    grep -qx "QZX-NUP $expected" <<<"$answer" && grep -qx 'QZX-NUP-COUNT 1' <<<"$answer" \
        && grep -qx 'QZX-PAGES 2' <<<"$answer" || {
        echo "Ghostscript did not run the $orientation job's N-Up setting:" >&2
        echo "$answer" >&2
        exit 1
    }
done
echo "ok: the N-Up setting says true for a Plus90 model and false otherwise"
