#!/usr/bin/env bash
# card_hang_test.sh: an SD card that stops answering ("card.hangs" in the
# sandbox's host folder) holds every call of a program that reaches it until
# it answers again, while what the kernel's caches hold answers at once; a
# card detached while it hangs fails what it held and lets the detach end,
# and the card then holds what was written before the hang and passes
# fsck.fat (held_calls.py makes the calls).
set -euo pipefail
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
echo "a hung card: all checks passed"
