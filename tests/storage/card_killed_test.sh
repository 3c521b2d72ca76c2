#!/usr/bin/env bash
# card_killed_test.sh: a sandbox killed as a test's time limit kills it
# (SIGKILL to it and all it started, whose card servers left as daemons)
# keeps what was written on its card: the image is a sound FAT volume that
# holds the recording whole. Nothing of it outlives it: no card server, no
# loop device, no folder. Once with the card answering, once while it hangs
# with a call held on it. And a sandbox killed with its keeper while its card
# hangs, with the write-back of its loop device held, leaves nothing that the
# machine's sync waits on.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
sandbox=$source_dir/host/sandbox/sandbox.sh
card=$source_dir/host/card/card.sh
source "$source_dir/tests/storage/held_writeback.sh"
export MTOOLS_SKIP_CHECK=1
# Sandboxes of their own, which no other sandbox on the machine sweeps.
DASHREC_SANDBOX_DIR=$(mktemp -d /var/tmp/card-killed.XXXXXX)
export DASHREC_SANDBOX_DIR
work=$(mktemp -d /tmp/card-killed.XXXXXX)
trap 'lift_hang; rm -rf "$work" "$DASHREC_SANDBOX_DIR"' EXIT
# How long what a killed sandbox left may take to end, a hang bound: some
# 2 s seen on two busy cores.
ENDED_SECONDS=30
# How long the machine's sync may wait on a dead sandbox's hung card, a hang
# bound: under 2 s seen on two busy cores. Every sync on the machine waits
# meanwhile, so it is short.
SYNC_SECONDS=15

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# A short recording, as the recorder leaves it on the card.
ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=30 -t 2 -c:v mpeg4 "$work/rec.mp4"

# The process ids of the card servers (cardfs) that serve a folder under FOLDER.
card_servers() { # FOLDER
    local pid arguments
    for pid in $(pgrep -x cardfs || true); do
        # A server may end between the listing and the read.
        arguments=$({ tr '\0' ' ' < "/proc/$pid/cmdline"; } 2>/dev/null) || continue
        [[ $arguments != *" $1/"* ]] || echo "$pid"
    done
}

# Waits until the sandbox of process group GROUP has written its card (its
# folder in $work/written) -> $root.
sandbox_written() { # GROUP
    local i
    for ((i = 0; i < 600; i++)); do
        [[ ! -s $work/written ]] || break
        kill -0 "$1" 2>/dev/null || fail "the sandbox ended before it was killed: $(cat "$work/sandbox.out")"
        sleep 0.1
    done
    [[ -s $work/written ]] || fail "the sandbox never wrote its card: $(cat "$work/sandbox.out")"
    root=$(cat "$work/written")
}

# killed HANG: a sandbox mounts a fresh card, writes the recording onto it
# and, with HANG, makes the card hang and holds a call on it; then it and
# all it started, as one process group, are killed.
killed() {
    local hang=$1 image=$work/sd-$1.img group root
    truncate -s 256M "$image"
    rm -f "$work/written"
    setsid "$sandbox" bash -c '
        set -e
        card=$1 image=$2 work=$3 hang=$4
        "$card" attach sd "$image"
        mkfs.vfat -F 32 /dev/mmcblk1p1 > /dev/null
        mkdir -p /mnt/extsd
        mount /dev/mmcblk1p1 /mnt/extsd
        mkdir /mnt/extsd/NORMAL
        cp "$work/rec.mp4" /mnt/extsd/NORMAL/REC.MP4
        if [[ $hang == hangs ]]; then
            : > "$DASHREC_HOST_DIR/card.hangs"
            ls /mnt/extsd/NORMAL/NEW > /dev/null 2>&1 &
        fi
        echo "${DASHREC_HOST_DIR%/host}" > "$work/written"
        exec sleep 1000' card "$card" "$image" "$work" "$hang" > "$work/sandbox.out" 2>&1 &
    group=$!
    sandbox_written "$group"
    [[ -n $(card_servers "$root") ]] || fail "the card is not served by cardfs"
    # Its loop devices, each with its attachment's sequence number, which the
    # device's release or next attachment changes.
    for loop in $(awk '{ print substr($3, 6) }' "$root"/host/card/nodes/* | sort -u); do
        echo "$loop $(cat "/sys/block/$loop/diskseq")"
    done > "$work/attached"
    kill -KILL -- "-$group"
    wait "$group" 2>/dev/null || true
    for ((i = 0; i < ENDED_SECONDS * 10; i++)); do
        [[ -e $root || -n $(card_servers "$root") ]] || break
        sleep 0.1
    done
    [[ -z $(card_servers "$root") ]] || fail "$hang: the card's server outlived its killed sandbox"
    [[ ! -e $root ]] || fail "$hang: the killed sandbox's folder is left: $root"
    while read -r loop attached; do
        [[ $(cat "/sys/block/$loop/diskseq") != "$attached" ]] ||
            fail "$hang: the killed sandbox's card left $loop on $(cat "/sys/block/$loop/loop/backing_file")"
    done < "$work/attached"

    "$sandbox" sh -c '"$1" attach sd "$2" && fsck.fat -n /dev/mmcblk1p1' fsck "$card" "$image" > "$work/fsck" 2>&1 ||
        fail "$hang: fsck.fat after the kill: $(cat "$work/fsck")"
    mcopy -n -i "$image@@1M" ::/NORMAL/REC.MP4 "$work/kept.mp4" 2>/dev/null ||
        fail "$hang: the recording is not on the card after the kill: $(mdir -/ -i "$image@@1M" ::/ 2>&1)"
    cmp -s "$work/rec.mp4" "$work/kept.mp4" || fail "$hang: the recording on the card is not the one written"
    ffprobe -v error -show_entries format=duration -of csv=p=0 "$work/kept.mp4" > /dev/null ||
        fail "$hang: ffprobe cannot read the recording kept"
    echo "$hang: the killed sandbox's card holds its recording and passes fsck.fat; no server, loop or folder is left"
}

# The hung card of a sandbox in $work/written answers again, and the next
# sandbox's start sweeps what a dead one left, so that a failed check leaves
# nothing on the machine waiting on it.
lift_hang() {
    [[ -s $work/written ]] || return 0
    rm -f "$(cat "$work/written")/host/card.hangs"
    "$sandbox" true
}

# A sandbox writes to its card's partition, which it keeps open so that the
# close does not write back, makes the card hang and writes back (the real
# sync); then it, all it started and its keeper are killed, as a machine
# that kills every process does.
keeper_killed() {
    local image=$work/sd-keeper.img group root keeper i syncing
    truncate -s 64M "$image"
    rm -f "$work/written"
    setsid "$sandbox" bash -c "$HOLD_WRITEBACK
        exec sleep 1000" card "$card" "$image" "$work" > "$work/sandbox.out" 2>&1 &
    group=$!
    sandbox_written "$group"
    for ((i = 0; i < 100; i++)); do
        ! writes_held "$root" || break
        sleep 0.1
    done
    writes_held "$root" || fail "keeper killed: the hung card holds no write-back"
    # The keeper's id leads the sandbox folder's name.
    keeper=${root##*/dashrec-sandbox.}
    kill -KILL -- "${keeper%%-*}" "-$group"
    wait "$group" 2>/dev/null || true
    sync &
    syncing=$!
    for ((i = 0; i < SYNC_SECONDS * 10; i++)); do
        kill -0 "$syncing" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$syncing" 2>/dev/null; then
        lift_hang
        wait "$syncing"
        fail "keeper killed: the machine's sync waits on the dead sandbox's hung card"
    fi
    [[ -z $(card_servers "$root") ]] || fail "keeper killed: the hung card's server outlived its sandbox"
    # The next sandbox's start sweeps the dead one.
    "$sandbox" true
    [[ ! -e $root ]] || fail "keeper killed: the next sandbox left the dead one's folder: $root"
    echo "keeper killed: the machine's sync does not wait on the dead sandbox's hung card, whose server ended"
}

for hang in answers hangs; do
    killed "$hang"
done
keeper_killed
