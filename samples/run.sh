#!/usr/bin/env bash
# Runs the sample model through what the build has.
set -euo pipefail
build=${1:-build/release}
echo "built: $(find "$build" -maxdepth 3 -name '*.a' | wc -l) libraries"
# The PPD reader: the English model with its language module, then the
# Japanese variant (code page 932) with the same module.
"$build/samples/ppd_lists" "$build/samples/zarna/QZXZARNA.PPD"
"$build/samples/ppd_lists" "$build/samples/zarna/QZXZARNJ.PPD" "$build/samples/zarna/QZXZARNA.LAN"

# A printer of the sample model and one job's settings for it, twice: the
# first run builds the configuration and writes its cache, the second loads it.
# The printer lives under a root of its own in the build folder, emptied first,
# so that no other state is touched. Its driver files lie in a folder of the
# build that keeps its name from run to run: a two-way server of an earlier run
# (it ends a minute after its last client) serves only its own folder.
export QZX_ROOT=$(realpath "$build")/sample-root
rm -rf "$QZX_ROOT"
ppd=$(realpath "$build")/sample-driver
rm -rf "$ppd"
mkdir -p "$ppd"
cp "$build"/samples/zarna/QZXZARNA.* "$build"/samples/zarna/QZXFONTS.INC "$ppd"/
cp "$build"/samples/zarna/QZXZARNARes.xml "$ppd"/
# The driver's installation unpacks the model's archive beside the PPD into a
# folder named after it (its files are listed) and rebuilds the PPD's cache.
"$build/peers/qzx-printers" driver-event init --level 3 --driver "QZX Zarna PS" \
    --ppd "$ppd/QZXZARNA.PPD"
# Adding the printer raises its initialisation: it gets its storage entry,
# a client id for its driver properties and its two-way server.
"$build/peers/qzx-printers" add "Zarna Office" --driver "QZX Zarna PS" --port IP_10.0.0.7 \
    --ppd "$ppd/QZXZARNA.PPD" --config "$ppd/QZXZARNA.DLL"
"$build/peers/qzx-printers" show "Zarna Office"
"$build/samples/qzx-sample-job" "Zarna Office"
"$build/samples/qzx-sample-job" "Zarna Office" | head -2

# The two-way link: a UI process (a stand-in for the UI plug-in) finds no
# server for the model, starts the model's bidiserver beside the PPD, asks the
# print server at the printer's address (through the server-access library's
# stand-in) for its installed features, e-mail settings and defaults, and
# applies them to its settings. The server ends itself a minute after its last client.
"$build/bidiserver/qzx-bidi-client" "$ppd/QZXZARNA.PPD" 10.0.0.7 0x0F

# The main job: one document of the sample model printed through the
# PostScript driver host and the rendering plug-in into a PostScript file,
# with a watermark in the job's settings (the host tells whether the plug-in
# defined it in the setup and drew it on every page); Ghostscript then
# renders it and tells how many pages came out.
job="$build/sample-job.ps"
"$build/peers/qzx-pshost" --plugin "$build/psrender/libKWPSR.so" --printer "Zarna Office" \
    --document "Quarterly report" --pages 3 --out "$job" \
    --watermark "0,0,0,0,0,5,6,7,450,9,10,48,Helvetica,CONFIDENTIAL"
gs_out=$(gs -dSAFER -dBATCH -dNOPAUSE -sDEVICE=nullpage "$job" \
    -c "(QZX-PAGES ) print currentpagedevice /PageCount get ==" 2>&1) || {
    echo "$gs_out" >&2
    echo "Ghostscript could not render $job" >&2
    exit 1
}
echo "Ghostscript rendered $(echo "$gs_out" | sed -n 's/^QZX-PAGES //p') pages of $(basename "$job")"

# "Printing Preferences" of the sample printer, once the UI plug-in is built:
# the UI driver host opens the sheet, which first asks once about the
# installable options the print server reported (its picture is written, "do
# not ask again" ticked, OK pressed), writes a picture of each page
# (PostScript, document, About) into the build folder, chooses Native TrueType download on the PostScript page, then
# language level 2 (the PPD forbids the pair, so the plug-in asks to change
# the download format and the script accepts), presses OK and writes the job's
# DEVMODE. The document is then printed with it, and the level chosen in the
# sheet is the job's.
kwui="$build/ui/libKWUI.so"
if [ -e "$kwui" ]; then
    sheet_script="$build/sample-sheet.script"
    cat >"$sheet_script" <<SCRIPT
dialog render $build/sample-sheet-question.png
dialog click 1054
dialog click 1
render-each $build/sample-sheet-page
page PostScript
select 1091 3
answer 1
select 1064 0
render $build/sample-sheet-postscript.png
ok
SCRIPT
    "$build/peers/qzx-uihost" --plugin "$kwui" --printer "Zarna Office" \
        --script "$sheet_script" --out "$build/sample-sheet.devmode"
    sheet_job="$build/sample-sheet-job.ps"
    "$build/peers/qzx-pshost" --plugin "$build/psrender/libKWPSR.so" --printer "Zarna Office" \
        --document "Quarterly report" --pages 2 --out "$sheet_job" \
        --devmode "$build/sample-sheet.devmode" | head -1
    grep -q '^%%LanguageLevel: 2' "$sheet_job" || {
        echo "the sheet's language level is not in $(basename "$sheet_job")" >&2
        exit 1
    }
    gs -dSAFER -dBATCH -dNOPAUSE -sDEVICE=nullpage "$sheet_job" >/dev/null 2>&1 || {
        echo "Ghostscript could not render $sheet_job" >&2
        exit 1
    }
    echo "the sheet's choice is in $(basename "$sheet_job"), which Ghostscript rendered"

    # The printer's properties: the installable options page. The script
    # turns updates from the server off, takes the installed options from the
    # print server through bidiserver and the model's server-access library
    # (1 GB and the booklet maker), writes a picture of the page, removes the
    # booklet maker and installs the stapler by double-click (it needs the
    # booklet maker, which the plug-in asks to install again, and the script
    # accepts), writes the page again and presses OK. A job printed with the
    # DEVMODE the sheet left carries the installed options' code.
    device_script="$build/sample-device.script"
    cat >"$device_script" <<SCRIPT
page Installable Options
click 1334
click 1343
render $build/sample-device-server.png
dblclick 1217 Booklet Maker
answer 1
dblclick 1190 Stapler
render $build/sample-device-installed.png
ok
SCRIPT
    "$build/peers/qzx-uihost" --plugin "$kwui" --printer "Zarna Office" --device \
        --script "$device_script" --out "$build/sample-device.devmode" |
        grep -E '^(picture|wrote) '
    device_job="$build/sample-device-job.ps"
    "$build/peers/qzx-pshost" --plugin "$build/psrender/libKWPSR.so" --printer "Zarna Office" \
        --document "Quarterly report" --pages 1 --out "$device_job" \
        --devmode "$build/sample-device.devmode" | head -1
    grep -q '^%%BeginFeature: \*QZXStapler True' "$device_job" || {
        echo "the installed stapler is not in $(basename "$device_job")" >&2
        exit 1
    }
    gs -dSAFER -dBATCH -dNOPAUSE -sDEVICE=nullpage "$device_job" >/dev/null 2>&1 || {
        echo "Ghostscript could not render $device_job" >&2
        exit 1
    }
    echo "the installed options are in $(basename "$device_job"), which Ghostscript rendered"

    # The properties library page, the sheet's first: the stand-in library
    # (kw2.dll beside the plug-in, in libKWUI/) builds its interface inside
    # it and the sheet grows to its width; its picture is written, then
    # two-sided printing (long edge) and a new watermark are picked in the
    # library's own controls, OK is pressed, and the job printed with the
    # sheet's DEVMODE carries both.
    library_script="$build/sample-library.script"
    cat >"$library_script" <<SCRIPT
page Zarna Print
render $build/sample-sheet-library.png
select 4010 1
type 4017 CONFIDENTIAL
click 4018
ok
SCRIPT
    "$build/peers/qzx-uihost" --plugin "$kwui" --printer "Zarna Office" \
        --script "$library_script" --out "$build/sample-library.devmode" | grep '^picture '
    library_job="$build/sample-library-job.ps"
    "$build/peers/qzx-pshost" --plugin "$build/psrender/libKWPSR.so" --printer "Zarna Office" \
        --document "Quarterly report" --pages 2 --out "$library_job" \
        --devmode "$build/sample-library.devmode" | head -1
    grep -q '^%%BeginFeature: \*Duplex DuplexNoTumble' "$library_job" || {
        echo "the library's duplex choice is not in $(basename "$library_job")" >&2
        exit 1
    }
    # The watermark's resource, with its text in hexadecimal.
    grep -q 'QZXWaterMark' "$library_job" && grep -q '434F4E464944454E5449414C' "$library_job" || {
        echo "the library's watermark is not in $(basename "$library_job")" >&2
        exit 1
    }
    gs -dSAFER -dBATCH -dNOPAUSE -sDEVICE=nullpage "$library_job" >/dev/null 2>&1 || {
        echo "Ghostscript could not render $library_job" >&2
        exit 1
    }
    echo "duplex and the watermark picked in the properties library are in" \
        "$(basename "$library_job"), which Ghostscript rendered"
else
    echo "no UI plug-in built: the sheet is left out"
fi
