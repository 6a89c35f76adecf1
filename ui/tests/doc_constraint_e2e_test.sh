#!/usr/bin/env bash
# A constraint on the page size in real processes, made from either page:
# qzx-uihost opens "Printing Preferences" of a printer of the sample model
# and pairs two-sided printing (long edge) with Tabloid, which the PPD
# forbids. Two orders:
# - two-sided in the properties library's page, then Tabloid on the document
#   page: the plug-in asks, the script accepts, and the duplex setting gives
#   way;
# - Tabloid on the document page, then two-sided in the library's page and
#   OK: the plug-in asks when the library's values are taken, the script
#   accepts, and the page size gives way.
# qzx-pshost prints with each sheet's DEVMODE and Ghostscript renders the
# job: it has the sizes and duplex settings asked about, never the pair.
set -euo pipefail
printers=$1 uihost=$2 pshost=$3 kwui=$4 kwpsr=$5 sample=$6 bidiclient=$7
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QZX_ROOT=$work/root
mkdir -p "$work/driver"
cp "$sample"/QZXZARNA.* "$sample"/QZXZARNARes.xml "$sample"/QZXFONTS.INC "$work/driver"/
"$printers" add "Zarna Desk" --driver "QZX Zarna PS" --port IP_10.0.0.7 \
    --ppd "$work/driver/QZXZARNA.PPD" --config "$work/driver/QZXZARNA.DLL" >/dev/null
# The model's two-way server is started first, so that the sheet's bounded
# wait for it never decides the run on a loaded machine.
"$bidiclient" "$work/driver/QZXZARNA.PPD" 10.0.0.7 0x0F >/dev/null

# run NAME SIZE DUPLEX: plays $work/NAME.script (whose answer writes the
# question's picture to $work/NAME.png), prints with the sheet's DEVMODE and
# checks the job's page size and duplex setting.
run() {
    local name=$1 size=$2 duplex=$3
    "$uihost" --plugin "$kwui" --printer "Zarna Desk" --script "$work/$name.script" \
        --out "$work/$name.devmode" >"$work/$name.out"
    test -s "$work/$name.png" || {
        echo "$name: the plug-in did not ask" >&2
        exit 1
    }
    "$pshost" --plugin "$kwpsr" --printer "Zarna Desk" --devmode "$work/$name.devmode" \
        --out "$work/$name.ps" --pages 1 >/dev/null
    # The job's lines end with CR LF.
    tr -d '\r' <"$work/$name.ps" >"$work/$name.txt"
    local features
    features=$(grep '^%%BeginFeature: \*\(PageSize\|Duplex\) ' "$work/$name.txt" || true)
    if [ "$features" != "%%BeginFeature: *PageSize $size
%%BeginFeature: *Duplex $duplex" ]; then
        echo "$name: the job is not *PageSize $size with *Duplex $duplex:" >&2
        echo "$features" >&2
        exit 1
    fi
    gs -dSAFER -dBATCH -dNOPAUSE -sDEVICE=nullpage "$work/$name.ps" >"$work/$name.gs" 2>&1 || {
        echo "$name: Ghostscript could not render the job" >&2
        cat "$work/$name.gs" >&2
        exit 1
    }
}

cat >"$work/document.script" <<SCRIPT
dialog click 1
page Zarna Print
select 4010 1
page Document
answer 1 $work/document.png
select 1388 2
ok
SCRIPT
run document Tabloid None

cat >"$work/library.script" <<SCRIPT
dialog click 1
page Document
select 1388 2
page Zarna Print
select 4010 1
answer 1 $work/library.png
ok
SCRIPT
run library Letter DuplexNoTumble
echo "ok: the forbidden pair was asked about from either page and reached no job"
