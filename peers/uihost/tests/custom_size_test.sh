#!/usr/bin/env bash
# A custom page size in real processes: a printer whose PPD has a custom page
# size (the sample model with *CustomPageSize, its parameters and the largest
# medium, a custom size note whose default is 5 by 8 inches). qzx-uihost
# chooses "Custom Size" on the document page and presses OK; qzx-pshost prints
# with the sheet's DEVMODE: the setup carries the PPD's invocation behind the
# size's values, the document is laid out at that size, and Ghostscript
# renders the page at it. The sheet opened again with that DEVMODE and
# confirmed keeps the size.
set -euo pipefail
printers=$1 uihost=$2 pshost=$3 kwui=$4 kwpsr=$5 sample=$6 bidiclient=$7
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QZX_ROOT=$work/root
mkdir -p "$work/driver"
cp "$sample"/QZXZARNA.* "$sample"/QZXZARNARes.xml "$sample"/QZXFONTS.INC "$work/driver"/
# The plug-in reads a custom size back from the core driver only where the
# page sizes list it.
sed -i 's|^\*CloseUI: \*PageSize|*PageSize CustomPageSize/Custom Size: ""\n&|' \
    "$work/driver/QZXZARNA.PPD"
cat >>"$work/driver/QZXZARNA.PPD" <<'PPD'
*CustomPageSize True: "pop pop pop <</PageSize [5 -2 roll] /ImagingBBox null>> setpagedevice"
*ParamCustomPageSize Width: 1 points 72 1224
*ParamCustomPageSize Height: 2 points 72 1224
*ParamCustomPageSize WidthOffset: 3 points 0 0
*ParamCustomPageSize HeightOffset: 4 points 0 0
*ParamCustomPageSize Orientation: 5 int 0 3
*MaxMediaWidth: "1224"
*MaxMediaHeight: "1224"
*QZXJobNote *%CustomPageSize/Custom Page Size: 64: Custom size
*%QZXUI_Default%CustomPageSize: 360 576
PPD
"$printers" add "Zarna Custom" --driver "QZX Zarna PS" --port IP_10.0.0.7 \
    --ppd "$work/driver/QZXZARNA.PPD" --config "$work/driver/QZXZARNA.DLL" >/dev/null
# The model's two-way server is started first, so that the sheet's bounded
# wait for it never decides the run on a loaded machine.
"$bidiclient" "$work/driver/QZXZARNA.PPD" 10.0.0.7 0x0F >/dev/null

# print NAME: prints with $work/NAME.devmode and checks the job's page size.
print() {
    local name=$1
    "$pshost" --plugin "$kwpsr" --printer "Zarna Custom" --devmode "$work/$name.devmode" \
        --out "$work/$name.ps" --pages 1 >/dev/null
    # The job's lines end with CR LF.
    tr -d '\r' <"$work/$name.ps" >"$work/$name.txt"
    grep -A3 -x '%%BeginFeature: \*CustomPageSize True' "$work/$name.txt" >"$work/$name.feature" || true
    if [ "$(cat "$work/$name.feature")" != '%%BeginFeature: *CustomPageSize True
360 576 0 0 0
pop pop pop <</PageSize [5 -2 roll] /ImagingBBox null>> setpagedevice
%%EndFeature' ]; then
        echo "$name: the job has no custom size of 360 by 576 points:" >&2
        grep -A3 '^%%BeginFeature: \*\(PageSize\|CustomPageSize\)' "$work/$name.txt" >&2 || true
        exit 1
    fi
    if grep -q '^%%BeginFeature: \*PageSize ' "$work/$name.txt" ||
        ! grep -qx '%%BoundingBox: 0 0 360 576' "$work/$name.txt" ||
        ! grep -qx '%%BeginFeature: \*%CustomPageSize 360.00 576.00' "$work/$name.txt"; then
        echo "$name: the document is not laid out at the custom size:" >&2
        grep 'BoundingBox\|BeginFeature: \*\(PageSize\|%CustomPageSize\)' "$work/$name.txt" >&2
        exit 1
    fi
    local size
    size=$(gs -dSAFER -dBATCH -dNOPAUSE -sDEVICE=nullpage "$work/$name.ps" \
        -c "(QZX-SIZE ) print currentpagedevice /PageSize get ==" 2>&1 | sed -n 's/^QZX-SIZE //p')
    case "$size" in
        "[360"*" 576"*"]") ;;
        *)
            echo "$name: Ghostscript rendered a page of '$size', not 360 by 576 points" >&2
            exit 1
            ;;
    esac
}

cat >"$work/first" <<SCRIPT
dialog click 1
page Document
select 1388 0
render $work/document.png
ok
SCRIPT
"$uihost" --plugin "$kwui" --printer "Zarna Custom" --script "$work/first" \
    --out "$work/first.devmode" >"$work/first.out"
grep -q ' PageSize=CustomPageSize .*%CustomPageSize=360 576 ' "$work/first.out" || {
    echo "the core driver did not get the custom size" >&2
    cat "$work/first.out" >&2
    exit 1
}
test -s "$work/document.png"
print first

printf 'dialog click 1\nok\n' >"$work/again"
"$uihost" --plugin "$kwui" --printer "Zarna Custom" --script "$work/again" \
    --devmode "$work/first.devmode" --out "$work/again.devmode" >"$work/again.out"
print again
echo "ok: the custom size chosen on the document page is the job's and Ghostscript's"
