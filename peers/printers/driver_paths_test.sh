#!/bin/sh
# Driver events through the printer tool, each call its own process, for PPD
# paths with backslashes, which the platform reads as separators: an event
# for a PPD that is not where the platform opens the path touches nothing,
# whatever the path names, and one for a PPD that is there works beside it.
#   driver_paths_test.sh TOOL SAMPLE_DIR
set -eu
tool="$1"
sample="$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
QZX_ROOT="$work/root"
export QZX_ROOT
mkdir -p "$QZX_ROOT"
drivers="$work/drivers"
driver="$drivers/zarna"

# The driver's folder with the sample PPD, an older installation's archive
# folder and, as names of their own, two PPDs whose names hold backslashes;
# others' folders above it.
mkdir -p "$driver/QZXZARNA/Old" "$drivers/far/away/target/deep"
for file in QZXZARNA.PPD QZXFONTS.INC QZXZARNA.LAN QZXZARNA.KWX; do
    cp "$sample/$file" "$driver/"
done
cp "$driver/QZXZARNA.PPD" "$driver/..\\far\\away\\target.PPD"
cp "$driver/QZXZARNA.PPD" "$driver/..\\far.PPD"
echo left >"$driver/QZXZARNA/Old/left.txt"
echo keep >"$drivers/far/keep.txt"
echo keep >"$drivers/far/away/target/deep/keep.txt"

tree() { (cd "$drivers" && find . -printf '%p %y %s\n' | LC_ALL=C sort); }

failed=0
for ppd in "$driver/..\\far\\away\\target.PPD" "$driver/..\\far.PPD" \
    "$driver\\..\\far\\away\\missing.PPD"; do
    for event in init delete; do
        before=$(tree)
        if "$tool" driver-event "$event" --level 3 --driver "QZX Zarna PS" --ppd "$ppd" \
            >"$work/said" 2>&1; then
            echo "driver event $event for $ppd succeeded:"; cat "$work/said"; failed=1
        fi
        grep -q "S_FALSE" "$work/said" || { echo "$ppd, $event:"; cat "$work/said"; failed=1; }
        if [ "$(tree)" != "$before" ]; then
            echo "driver event $event for $ppd changed the files:"
            printf '%s\n' "$before" >"$work/before"
            tree | diff "$work/before" - || true
            failed=1
        fi
    done
done

# The same reading finds a PPD that is there: its archive is unpacked into
# the folder beside it, the older installation's files go.
"$tool" driver-event init --level 3 --driver "QZX Zarna PS" \
    --ppd "$drivers\\zarna\\QZXZARNA.PPD" >"$work/said"
expected="./Forms d
./Forms/Letter.txt f
./ReadMe.txt f
./Settings.xml f"
unpacked=$(cd "$driver/QZXZARNA" && find . -mindepth 1 -printf '%p %y\n' | LC_ALL=C sort)
[ "$unpacked" = "$expected" ] || { echo "unpacked:"; echo "$unpacked"; failed=1; }
exit $failed
