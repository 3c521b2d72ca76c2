#!/usr/bin/env bash
# card_hang_test.sh: an SD card that stops answering ("card.hangs" in the
# sandbox's host folder) holds every call of a program that reaches it until
# it answers again, while what the kernel's caches hold answers at once; a
# card detached while it hangs fails what it held and lets the detach end,
# and the card then holds what was written before the hang and passes
# fsck.fat (held_calls.py makes the calls). Its device nodes likewise: a read
# of the card's device, and cardaudit's, wait until it answers; pulled while
# it hangs, what was held fails.
set -euo pipefail
cardform=$1
cardaudit=$2
card=$DASHREC_SOURCE_DIR/host/card/card.sh
calls=$DASHREC_SOURCE_DIR/tests/storage/held_calls.py
hangs=$DASHREC_HOST_DIR/card.hangs
export MTOOLS_SKIP_CHECK=1
image=/tmp/sd.img
volume=$image@@1048576

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

# How long a held call must stay held; then how long a released one may take (a hang bound).
HELD_SECONDS=2
HANG_BOUND_SECONDS=60

# held PID WHAT: the process still waits on the card after HELD_SECONDS.
held() {
    sleep "$HELD_SECONDS"
    kill -0 "$1" 2> /dev/null || fail "$2 answered while the card hangs"
}

# released PID WHAT: the process ends well within the hang bound; false when it failed.
released() {
    local i
    for ((i = 0; i < HANG_BOUND_SECONDS * 10; i++)); do
        kill -0 "$1" 2> /dev/null || break
        sleep 0.1
    done
    kill -0 "$1" 2> /dev/null && fail "$2 still waits on the card"
    wait "$1"
}

# No MBR: the partition node starts at 1 MiB. Two folders of ten hidden
# pre-allocated files and a subfolder, one for each way the hang ends.
"$card" make "$image" 256
"$card" attach sd "$image"
mkfs.vfat -F 32 /dev/mmcblk1p1 > /dev/null
truncate -s 8388608 /tmp/free
for folder in HOLD LEAVE; do
    mmd -i "$volume" "::/$folder" "::/$folder/SUB"
    for i in $(seq 0 9); do
        mcopy -i "$volume" /tmp/free "::/$folder/.F$i"
        mattrib -i "$volume" +h "::/$folder/.F$i"
    done
done
mkdir -p /mnt/extsd

mount /dev/mmcblk1p1 /mnt/extsd
"$calls" hold /mnt/extsd/HOLD "$hangs" || fail "calls on a card that hangs for a while"
umount /mnt/extsd
fsck.fat -n /dev/mmcblk1p1 > /dev/null || fail "fsck.fat after the card answered again"
names=$(mdir -a -b -i "$volume" ::/HOLD | xargs -n1 basename | sort | paste -sd " ")
[[ $names == ".F0 .F1 .F4 .F5 .F6 .F7 .F8 .F9 MADE NEW NORM-TAKEN" ]] || fail "the held changes of names on the card: $names"

mount /dev/mmcblk1p1 /mnt/extsd
"$calls" leave /mnt/extsd/LEAVE "$hangs" || fail "calls on a card that leaves while it hangs"
[[ ! -e /dev/mmcblk1 ]] || fail "the card's nodes are gone"
"$card" attach sd "$image"
fsck.fat -n /dev/mmcblk1p1 > /dev/null || fail "fsck.fat after the card left while it hung"
[[ $(mcopy -n -i "$volume" ::/LEAVE/.F0 - | head -c 23) == "written before the hang" ]] ||
    fail "what was written before the hang is on the card"
[[ $(mdir -a -b -i "$volume" ::/LEAVE | grep -c NORM-TAKEN) == 0 ]] || fail "a rename held as the card left is not on it"
"$card" detach sd

# The device nodes, on a card as cardform leaves it: nothing of it in the
# block layer's buffers, which would answer without the card.
"$card" make "$image" 8192
"$card" attach sd "$image"
"$cardform" /dev/mmcblk1 wqhd fhd 30 30 sd sd mstar > /tmp/cardform.txt || fail "cardform"
blockdev --flushbufs /dev/mmcblk1 /dev/mmcblk1p1
: > "$hangs"
dd if=/dev/mmcblk1 of=/tmp/boot.bin bs=512 count=1 status=none &
read=$!
"$cardaudit" /dev/mmcblk1 wqhd fhd 30 30 sd mstar > /tmp/audit.txt 2>&1 &
audit=$!
held "$read" "a read of the card's device"
held "$audit" "cardaudit"
rm "$hangs"
released "$read" "a read of the card's device" || fail "a read of the card's device once it answers"
cmp -s /tmp/boot.bin <(head -c 512 "$image") || fail "a read of the card's device read what is not on the card"
released "$audit" "cardaudit" || fail "cardaudit once the card answers: $(grep -i error /tmp/audit.txt)"

blockdev --flushbufs /dev/mmcblk1
: > "$hangs"
dd if=/dev/mmcblk1 of=/dev/null bs=512 count=1 status=none 2> /tmp/read.err &
read=$!
held "$read" "a read of the card's device"
"$card" detach sd
released "$read" "a read of the card's device" && fail "a read held on a card that left succeeded"
grep -q "Input/output error" /tmp/read.err || fail "a read held on a card that left: $(cat /tmp/read.err)"
rm "$hangs"
echo "a hung card: all checks passed"
