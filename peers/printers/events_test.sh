#!/bin/sh
# The spooler's printer events through the printer tool, each call its own
# process: after every step the printers' data and the storage trees are
# dumped and the transcript of each sequence is compared with its golden file.
#   events_test.sh TOOL GOLDEN_DIR        (QZX_UPDATE_GOLDEN=1 rewrites them)
set -eu
tool="$1"
golden="$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# step TEXT COMMAND...: runs the command, then dumps.
step() {
    text="$1"
    shift
    "$@" >/dev/null || { echo "$sequence: failed: $*" >&2; exit 1; }
    { echo "### $text"; "$tool" dump --guids "$QZX_ROOT/guids"; } >>"$transcript"
}

begin() {
    sequence="$1"
    QZX_ROOT="$work/$sequence"
    export QZX_ROOT
    mkdir -p "$QZX_ROOT"
    transcript="$work/$sequence.txt"
    : >"$transcript"
}

finish() {
    if [ "${QZX_UPDATE_GOLDEN:-}" = 1 ]; then
        cp "$transcript" "$golden/$sequence.txt"
    elif ! diff -u "$golden/$sequence.txt" "$transcript"; then
        echo "$sequence: the dumps differ from $golden/$sequence.txt" >&2
        failed=1
    fi
}

add() {  # add NAME PORT [more options]
    name="$1"
    port="$2"
    shift 2
    "$tool" add "$name" --driver "QZX Zarna PS" --port "$port" --ppd /drivers/QZXZARNA.PPD "$@"
}

begin initialise-twice
step "Office added: initialised once" add Office LPT1:
step "Office initialised again: the count rises, the ids stay" "$tool" event Office init
finish

begin connection-and-list-member
step "the server's printer Office" add Office LPT1:
step "a connection to it, with its data cached: a list member" \
    add '\\srv\Office' Office --server '\\srv' --cache-of Office
step "a printer on a server that is no connection: an entry of its own" \
    add '\\srv\Annex' Queue --server '\\srv'
step "the connection's cache refreshed: its list key stays, no count" \
    "$tool" event '\\srv\Office' cache-refresh
step "the connection deleted: its list key goes, the shared entry stays" \
    "$tool" remove '\\srv\Office'
finish

begin cache-refresh-and-delete
step "Office added" add Office LPT1:
step "its driver properties saved under its client id" \
    "$tool" set-data Office --key @client Duplex On
step "cache refresh: registered again without counting" "$tool" event Office cache-refresh
step "cache delete: the entry and its client key are released" "$tool" event Office cache-delete
step "cache refresh: a new entry and client id" "$tool" event Office cache-refresh
finish

begin invalidation-then-collection
step "Office added" add Office LPT1:
step "Annex added" add Annex LPT2:
step "Office's properties saved" "$tool" set-data Office --key @client Duplex On
step "Office's entry invalidated (an event cut short): it stays until collected" \
    "$tool" event Office invalidate
step "Annex refreshed: it collects the stale entry with Office's client key" \
    "$tool" event Annex cache-refresh
finish

begin delete-one-of-two
step "Office added" add Office LPT1:
step "Annex added" add Annex LPT2:
step "Annex's properties saved" "$tool" set-data Annex --key @client Duplex On
step "Office deleted: Annex keeps its storage and properties" "$tool" remove Office
finish

begin recreate-same-name
step "Office added" add Office LPT1:
step "Annex added" add Annex LPT2:
step "Office's properties saved" "$tool" set-data Office --key @client Duplex On
step "Office's entry invalidated: its deletion is cut short" "$tool" event Office invalidate
step "Office removed without the plug-in hearing of it: the stale entry stays" \
    "$tool" remove Office --no-event
step "Office created again under the same name: the stale entry is collected, the new one made" \
    add Office LPT1:
step "the new Office's properties saved" "$tool" set-data Office --key @client Duplex Off
step "Annex refreshed: the new Office keeps its storage and properties" \
    "$tool" event Annex cache-refresh
finish

begin another-case-of-the-name
step "Office added" add Office LPT1:
step "Office initialised as OFFICE: the count rises, the ids stay" "$tool" event OFFICE init
step "Office removed as OFFICE: its storage entry goes with it" "$tool" remove OFFICE
finish

exit $failed
