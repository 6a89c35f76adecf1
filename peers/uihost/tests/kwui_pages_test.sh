#!/usr/bin/env bash
# The UI plug-in's pages in real processes: "Printing Preferences" of a
# printer on the print server's port opens with the question about the
# installable options the server reported (the sample's own two-way server
# runs); the script ticks "do not ask again" and presses OK, chooses A4 and
# landscape on the document page and presses OK. qzx-pshost prints with the
# sheet's DEVMODE, the job's page size is A4 and Ghostscript renders it at
# that size. The next opening does not ask again.
set -euo pipefail
printers=$1 uihost=$2 pshost=$3 kwui=$4 kwpsr=$5 sample=$6 bidiclient=$7
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QZX_ROOT=$work/root
mkdir -p "$work/driver"
cp "$sample"/QZXZARNA.* "$sample"/QZXFONTS.INC "$work/driver"/
"$printers" add "Zarna Desk" --driver "QZX Zarna PS" --port IP_10.0.0.7 \
    --ppd "$work/driver/QZXZARNA.PPD" --config "$work/driver/QZXZARNA.DLL" >/dev/null
# The model's two-way server is started and connected first (it stays a
# minute after its last client), so that the sheet's bounded wait for it
# never decides the run on a loaded machine.
"$bidiclient" "$work/driver/QZXZARNA.PPD" 10.0.0.7 0x0F >/dev/null

cat >"$work/first" <<SCRIPT
dialog render $work/question.png
dialog click 1054
dialog click 1
page Document
select 1388 1
select 1389 1
render $work/document.png
ok
SCRIPT
"$uihost" --plugin "$kwui" --printer "Zarna Desk" --script "$work/first" \
    --out "$work/job.devmode" >"$work/first.out"
grep -q '^a modal dialog was answered' "$work/first.out" || {
    echo "the question was not asked" >&2
    exit 1
}
grep -q ' PageSize=A4 ' "$work/first.out" || {
    echo "the core driver did not get the page size" >&2
    cat "$work/first.out" >&2
    exit 1
}
test -s "$work/question.png" && test -s "$work/document.png"

"$pshost" --plugin "$kwpsr" --printer "Zarna Desk" --devmode "$work/job.devmode" \
    --out "$work/job.ps" --pages 1 >/dev/null
grep -q '^%%BeginFeature: \*PageSize A4' "$work/job.ps" || {
    echo "the sheet's page size is not in the job" >&2
    exit 1
}
size=$(gs -dSAFER -dBATCH -dNOPAUSE -sDEVICE=nullpage "$work/job.ps" \
    -c "(QZX-SIZE ) print currentpagedevice /PageSize get ==" 2>&1 | sed -n 's/^QZX-SIZE //p')
case "$size" in
    "[595"*" 842"*"]") ;;
    *)
        echo "Ghostscript rendered a page of $size, not A4" >&2
        exit 1
        ;;
esac

# Asked once: a dialog now would be cancelled by the host and fail the run.
printf 'page About\nrender %s\ncancel\n' "$work/about.png" >"$work/second"
status=0
"$uihost" --plugin "$kwui" --printer "Zarna Desk" --script "$work/second" \
    >"$work/second.out" 2>&1 || status=$?
test "$status" = 3 || {
    echo "the second opening ended with $status" >&2
    cat "$work/second.out" >&2
    exit 1
}
if grep -q 'modal dialog' "$work/second.out"; then
    echo "the question was asked again" >&2
    exit 1
fi
test -s "$work/about.png"
echo "ok: asked once, and the document page's size is the job's"
