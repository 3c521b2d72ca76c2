#!/usr/bin/env bash
# card_hang_apart_test.sh: a sandbox's hung card holds only that sandbox. One
# sandbox's SD card hangs with the write-back of its device held; beside it,
# another sandbox's sync and the write-back of its card at its unmount end at
# once, as on a board with only its own card. The hung one's own sync waits
# until its card answers, then ends.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
sandbox=$source_dir/host/sandbox/sandbox.sh
card=$source_dir/host/card/card.sh
source "$source_dir/tests/storage/held_writeback.sh"
work=$(mktemp -d /tmp/card-hang-apart.XXXXXX)
trap 'end_sandboxes; rm -rf "$work"' EXIT
# How long each of the other sandbox's calls and the released sync may take,
# a hang bound: a sync 0.9 s, an unmount 2.1 s seen on two busy cores. Every
# sync(2) on the machine waits on the hung card meanwhile, so it is short.
BOUND_SECONDS=10
# How long a sandbox may take to lay its card out, a hang bound: 7 s seen on
# two busy cores, 17 s beside a build.
SETUP_SECONDS=60
# How long the hung card's own sync must stay held.
HELD_SECONDS=2

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Waits for FILE within SECONDS (the bound); false when it did not come.
arrives() { # FILE [SECONDS]
    local i
    for ((i = 0; i < ${2:-$BOUND_SECONDS} * 10; i++)); do
        [[ ! -e $1 ]] || return 0
        sleep 0.1
    done
    return 1
}

# Its card answers again and both sandboxes end, whatever failed.
end_sandboxes() {
    [[ ! -s $work/written ]] || rm -f "$(cat "$work/written")/host/card.hangs"
    : > "$work/end"
    : > "$work/go"
    wait
}

# Beside it, a sandbox of an answering card: a recording written, then, once
# the other card hangs, synced and the card unmounted. Laid out first, so that
# the hang, which holds every sync(2) on the machine, is short.
ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=30 -t 1 -c:v mpeg4 "$work/rec.mp4"
truncate -s 64M "$work/other.img"
"$sandbox" bash -c '
    set -e
    "$1" attach sd "$2"
    mkfs.vfat -F 32 /dev/mmcblk1p1 > /dev/null
    mkdir -p /mnt/extsd
    mount /dev/mmcblk1p1 /mnt/extsd
    cp "$3/rec.mp4" /mnt/extsd/REC.MP4
    : > "$3/other-ready"
    until [[ -e $3/go ]]; do sleep 0.1; done
    sync
    : > "$3/other-synced"
    umount /mnt/extsd
    : > "$3/other-unmounted"' other "$card" "$work/other.img" "$work" > "$work/other.out" 2>&1 &
other_sandbox=$!
arrives "$work/other-ready" "$SETUP_SECONDS" || fail "the other sandbox never got ready: $(cat "$work/other.out")"

# The hung sandbox, with its own sync started.
truncate -s 64M "$work/hung.img"
"$sandbox" bash -c "$HOLD_WRITEBACK"'
    { sync; : > "$3/own-synced"; } &
    until [[ -e $3/end ]]; do sleep 0.1; done
    wait' hung "$card" "$work/hung.img" "$work" > "$work/hung.out" 2>&1 &
arrives "$work/written" "$SETUP_SECONDS" || fail "the hung sandbox never started: $(cat "$work/hung.out")"
root=$(cat "$work/written")
for ((i = 0; i < BOUND_SECONDS * 10; i++)); do
    ! writes_held "$root" || break
    sleep 0.1
done
writes_held "$root" || fail "the hung card holds no write-back"

: > "$work/go"
arrives "$work/other-synced" || fail "another sandbox's sync waits on the hung card: $(cat "$work/other.out")"
arrives "$work/other-unmounted" || fail "another sandbox's unmount waits on the hung card: $(cat "$work/other.out")"
wait "$other_sandbox" || fail "the other sandbox failed: $(cat "$work/other.out")"
MTOOLS_SKIP_CHECK=1 mcopy -n -i "$work/other.img@@1M" ::/REC.MP4 "$work/kept.mp4" ||
    fail "the other card lacks its recording"
cmp -s "$work/rec.mp4" "$work/kept.mp4" || fail "the other card's recording is not the one written"
echo "beside a hung card: another sandbox syncs and writes its card back at once"

sleep "$HELD_SECONDS"
[[ ! -e $work/own-synced ]] || fail "the hung card's own sync ended while it hangs"
rm -f "$root/host/card.hangs"
arrives "$work/own-synced" || fail "the hung card's own sync never ended once it answered"
echo "the hung card holds its own sync until it answers"
