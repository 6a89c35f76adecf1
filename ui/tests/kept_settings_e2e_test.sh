#!/usr/bin/env bash
# What a user saves in the printer's properties comes back at the next
# opening, in real processes: qzx-uihost opens the sheets of a printer on the
# print server's port and presses OK, and the printer's data (qzx-printers
# dump) shows what each OK stored.
#  - A PPD that notes the user's own settings (*UpdatedProps in its driver
#    properties): an address typed on the installable options page is stored
#    at OK, and it is still the address after the next opening of either
#    sheet and its OK.
#  - The sample, which has no such key: the address follows the port (its
#    edit takes no typing), and two-way communication and updates from the
#    server switched off stay off at the next openings of either sheet.
set -euo pipefail
printers=$1 uihost=$2 kwui=$3 sample=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A printer of the sample model in a state root of its own, its PPD with the
# statements given put before the end of its driver properties.
setup() {  # setup NAME STATEMENTS
    export QZX_ROOT=$work/$1/root
    mkdir -p "$work/$1/driver"
    cp "$sample"/QZXZARNA.* "$sample"/QZXZARNARes.xml "$sample"/QZXFONTS.INC "$work/$1/driver"/
    if [ -n "$2" ]; then
        awk -v extra="$2" '/^\*CloseGroup: DriverProperties/ { print extra } { print }' \
            "$sample/QZXZARNA.PPD" >"$work/$1/driver/QZXZARNA.PPD"
    fi
    "$printers" add "Zarna Lab" --driver "QZX Zarna PS" --port IP_10.0.0.7 \
        --ppd "$work/$1/driver/QZXZARNA.PPD" >/dev/null
}

# Opens a sheet (--device for the printer's properties), plays the script
# lines given and presses OK.
sheet() {  # sheet [--device] LINE...
    local kind=()
    if [ "$1" = --device ]; then
        kind=(--device)
        shift
    fi
    printf '%s\n' "$@" ok >"$work/script"
    "$uihost" --plugin "$kwui" --printer "Zarna Lab" "${kind[@]}" --script "$work/script" \
        >"$work/sheet.out" 2>&1 || {
        echo "the sheet failed:" >&2
        cat "$work/sheet.out" >&2
        exit 1
    }
}

# A value of the printer's settings as stored (hex); VALUE is the name,
# WHERE the key: "{" for the key of the printer's client id, "PrinterDriverData"
# for the top of the printer's data.
stored() {  # stored WHERE VALUE
    "$printers" dump | sed -n "s/^  data\\\\$1[^:]* : $2 = type 3 hex://p"
}

# The stored form of an address: its characters in UTF-16, then zeros.
address() {  # address TEXT
    local text=$1 hex="" i
    for ((i = 0; i < ${#text}; i++)); do hex+=$(printf '%02X00' "'${text:i:1}"); done
    echo "${hex}0000"
}

expect_address() {  # expect_address TEXT WHEN
    case "$(stored '{' '\*QZXIPAddress')" in
        "$(address "$1")"*) ;;
        *)
            echo "the stored address $2 is not $1: $(stored '{' '\*QZXIPAddress' | cut -c1-48)" >&2
            exit 1
            ;;
    esac
}

updated='*OpenUI *UpdatedProps/Updated Properties: Boolean
*DefaultUpdatedProps: False
*UpdatedProps True/On: ""
*UpdatedProps False/Off: ""
*CloseUI: *UpdatedProps'
setup updated "$updated"
sheet --device 'page Installable Options' 'type 1325 9'
expect_address 910.0.0.7 "after the first OK"
sheet --device 'page Installable Options' "render $work/updated.png"
expect_address 910.0.0.7 "after the next opening's OK"
test -s "$work/updated.png"
sheet 'page About'
expect_address 910.0.0.7 "after the document sheet's OK"

setup sample ""
# The two-way choice as stored: communication, then updates from the server.
two_way() {
    echo "$(stored PrinterDriverData '\*TwoWayComm') $(stored PrinterDriverData '\*UpdateZarna')"
}
sheet --device 'page Installable Options'
read -r comm_on update_on <<<"$(two_way)"
expect_address 10.0.0.7 "of the sample"
sheet --device 'page Installable Options' 'click 1334' 'click 1307'
off=$(two_way)
read -r comm_off update_off <<<"$off"
test -n "$comm_on" && test -n "$update_on" && test -n "$update_off" &&
    test "$comm_on" != "$comm_off" && test "$update_on" != "$update_off" || {
    echo "switching both off stored '$off', on was '$comm_on $update_on'" >&2
    exit 1
}
sheet --device 'page Installable Options' "render $work/sample.png"
test -s "$work/sample.png"
test "$(two_way)" = "$off" || {
    echo "two-way communication is on again after the next opening of the properties" >&2
    exit 1
}
sheet 'page About'
test "$(two_way)" = "$off" || {
    echo "two-way communication is on again after the document sheet's opening" >&2
    exit 1
}
echo "ok: the address typed and two-way communication switched off stay as saved"
