#!/usr/bin/env bash
# A constraint on the page size in real processes: qzx-uihost opens
# "Printing Preferences" of a printer of the sample model, picks two-sided
# printing (long edge) in the properties library's page, then Tabloid on the
# document page, which the PPD forbids with it: the plug-in asks, the script
# accepts, and the duplex setting gives way. qzx-pshost prints with the
# sheet's DEVMODE: the job has Tabloid and no two-sided printing.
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

cat >"$work/script" <<SCRIPT
dialog click 1
page Zarna Print
select 4010 1
page Document
answer 1
select 1388 2
ok
SCRIPT
"$uihost" --plugin "$kwui" --printer "Zarna Desk" --script "$work/script" \
    --out "$work/job.devmode" >"$work/sheet.out"
"$pshost" --plugin "$kwpsr" --printer "Zarna Desk" --devmode "$work/job.devmode" \
    --out "$work/job.ps" --pages 1 >/dev/null
# Duplex None only comes from the answered question. The job's lines end
# with CR LF.
tr -d '\r' <"$work/job.ps" >"$work/job.txt"
for feature in '\*PageSize Tabloid' '\*Duplex None'; do
    grep -qx "%%BeginFeature: $feature" "$work/job.txt" || {
        echo "the job lacks $feature" >&2
        grep '^%%BeginFeature: \*\(PageSize\|Duplex\)' "$work/job.txt" >&2
        exit 1
    }
done
echo "ok: the forbidden size was asked about and no forbidden pair reached the job"
