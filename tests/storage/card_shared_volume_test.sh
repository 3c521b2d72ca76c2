#!/usr/bin/env bash
# card_shared_volume_test.sh: the card stand-in as the kernel's vfat, through
# the sandbox's own mount and umount, on a card laid out by cardform. One
# device mounted at the recorder's "/mnt/extsd" and at "/tmp/sd" is one
# volume: a change through one is seen through the other at once, a umount
# that names the device takes its latest mount, and whatever the order of the
# unmounts, what was renamed (once, several times, in a swap, also of two
# names the card holds, onto a name given up), unhidden and written in place
# is on the card afterwards: its name, size, bytes and attributes, and the
# modification time of a write.
# mtools, fsck.fat and cardaudit are the peers.
set -euo pipefail
source "$DASHREC_SOURCE_DIR/tests/integration/lib.sh"
build=$DASHREC_BINARY_DIR
image=/tmp/sd.img
drive=$image@@1M
partition=/dev/mmcblk1p1
CARD_LAYOUT=(hd hd 30 30 sd mstar)

check() {
    eval "$1" || fail "$2"
}

attributes() {
    python3 -c 'import os, sys; print(int(os.getxattr(sys.argv[1], "user.fat.attributes")))' "$1"
}

set_attributes() { # file byte
    python3 -c 'import os, sys; os.setxattr(sys.argv[1], "user.fat.attributes", sys.argv[2].encode())' "$1" "$2"
}

# What the recorder does to claim a free file: renamed, unhidden, written into at OFFSET.
claim() { # free new offset
    mv "$1" "$2"
    set_attributes "$2" 32
    head -c 300000 /dev/urandom | dd of="$2" bs=4096 seek="$(($3 / 4096))" conv=notrunc status=none
}

# Every file of a mounted volume: its path, size and attribute byte, and for
# those written to since the card was laid out, a digest of what they hold:
# their blocks that are not zeros, where they lie (holes are not read).
listing() { # point
    python3 - "$1" <<'PY'
import hashlib, os, sys
BLOCK = 65536

def digest(path):
    fd = os.open(path, os.O_RDONLY)
    found, at, size = hashlib.md5(), 0, os.fstat(fd).st_size
    while at < size:
        try:
            at = os.lseek(fd, at, os.SEEK_DATA) // BLOCK * BLOCK
        except OSError:
            break
        block = os.pread(fd, BLOCK, at)
        if block.count(0) != len(block):
            found.update(b"%d:" % at + block)
        at += BLOCK
    os.close(fd)
    return found.hexdigest()

for folder, folders, files in sorted(os.walk(sys.argv[1])):
    for name in sorted(files):
        path = os.path.join(folder, name)
        info = os.stat(path)
        line = [os.path.relpath(path, sys.argv[1]), info.st_size, int(os.getxattr(path, "user.fat.attributes"))]
        if info.st_mtime > 1577836800:
            line.append(digest(path))
        print(*line)
PY
}

"$CARD_SCRIPT" make "$image" 8192
"$CARD_SCRIPT" attach sd "$image"
"$build/cardform/cardform" /dev/mmcblk1 "${CARD_LAYOUT[@]:0:4}" sd sd mstar > /tmp/cardform.txt || fail "cardform"
mkdir -p /mnt/extsd /tmp/sd
mount $partition /mnt/extsd/
mount $partition /tmp/sd
N=/mnt/extsd/NORMAL
S=/tmp/sd/NORMAL

check '[[ $(listing /mnt/extsd) == "$(listing /tmp/sd)" ]]' "both mount points show the card"
check '[[ $(stat -c %d /mnt/extsd) == $(stat -c %d /tmp/sd) && $(stat -c %d /mnt/extsd) != $(stat -c %d /mnt) ]]' \
    "both mount points are one file system of its own"
check '[[ $(date -u -d "@$(stat -c %Y $N/.NORM90925-000009F.TMP)" +%F) == 2019-09-25 ]]' \
    "a file shows the time its entry on the card carries"

# Through one mount, seen through the other at once.
claim $N/.NORM90925-000000F.TMP $N/NORM261210-120000F.MP4 0
check 'cmp -s $N/NORM261210-120000F.MP4 $S/NORM261210-120000F.MP4 && [[ ! -e $S/.NORM90925-000000F.TMP ]]' \
    "a claim through /mnt/extsd shows at /tmp/sd"
check '[[ $(attributes $S/NORM261210-120000F.MP4) == 32 ]]' "the cleared hidden bit shows at /tmp/sd"
claim $S/.NORM90925-000000R.TMP $S/NORM261210-120000R.MP4 8192000
check 'cmp -s $S/NORM261210-120000R.MP4 $N/NORM261210-120000R.MP4' "a claim through /tmp/sd shows at /mnt/extsd"
printf 'log block' | dd of=/tmp/sd/SYSTEM/HISTORY.DM1 bs=1 seek=65536 conv=notrunc status=none
# Several renames of one file; a swap; a name given up and taken by another file.
claim $N/.NORM90925-000001F.TMP $N/NORM261210-120100F.MP4 65536
mv $S/NORM261210-120100F.MP4 $S/NORM261210-120200F.MP4
mv $N/NORM261210-120200F.MP4 $N/NORM261210-120300F.MP4
claim $N/.NORM90925-000001R.TMP $N/NORM261210-120100R.MP4 0
claim $N/.NORM90925-000002R.TMP $N/NORM261210-120200R.MP4 0
mv $N/NORM261210-120100R.MP4 $N/swap && mv $S/NORM261210-120200R.MP4 $S/NORM261210-120100R.MP4 &&
    mv $N/swap $N/NORM261210-120200R.MP4
# The phone deletes a recording: it goes back to a free name, hidden; the
# name another claim gave up.
mv $S/NORM261210-120000R.MP4 $S/.NORM90925-000002R.TMP
set_attributes $S/.NORM90925-000002R.TMP 34
claim $N/.NORM90925-000002F.TMP $N/NORM261210-120400F.MP4 0
# Claimed, and the recording never began: renamed and unhidden only.
mv $N/.NORM90925-000004F.TMP $N/NORM261210-120600F.MP4
set_attributes $N/NORM261210-120600F.MP4 32
listing /mnt/extsd > /tmp/expected

# The latest mount goes: the recorder's keeps everything.
umount $partition
check '[[ -z $(ls -A /tmp/sd) ]]' "umount of the device took its latest mount, /tmp/sd"
check '[[ $(listing /mnt/extsd) == "$(cat /tmp/expected)" ]]' "/mnt/extsd keeps all once /tmp/sd is gone"
umount /mnt/extsd
check '[[ -z $(ls -A /mnt/extsd) ]]' "the last umount empties /mnt/extsd"
check '[[ $(mtype -i "$drive" ::/SYSTEM/HISTORY.DM1 | dd bs=1 skip=65536 count=9 status=none) == "log block" ]]' \
    "a file written in place is written back"
check '[[ $(mattrib -i "$drive" ::/NORMAL/NORM261210-120000F.MP4) != *H* ]]' "the hidden bit is cleared on the card"
check '[[ $(mattrib -i "$drive" ::/NORMAL/.NORM90925-000002R.TMP) == *H* ]]' "the hidden bit is set on the card"
written_on=$(mdir -i "$drive" ::/NORMAL/NORM261210-120000F.MP4 | grep -o '20[0-9][0-9]-[0-9-]*' | head -1)
check '[[ $written_on == $(date -u +%F) ]]' "a file written to carries the day of the write, not $written_on"
check 'mdir -i "$drive" ::/NORMAL/NORM261210-120600F.MP4 | grep -q 2019-09-25' "a file renamed and unhidden only keeps its time"

# The other order: the earlier mount goes first, the later one keeps all.
mount $partition /tmp/sd
mount $partition /mnt/extsd/
check '[[ $(listing /mnt/extsd) == "$(cat /tmp/expected)" ]]' "a new mount shows every name, size, attribute and byte"
claim $N/.NORM90925-000003F.TMP $N/NORM261210-120500F.MP4 4096
# Two names the card holds, swapped: neither is free on the card for the other.
mv $N/NORM261210-120100R.MP4 $N/swap && mv $N/NORM261210-120200R.MP4 $N/NORM261210-120100R.MP4 &&
    mv $N/swap $N/NORM261210-120200R.MP4
listing /mnt/extsd > /tmp/expected
umount /tmp/sd
check '[[ $(listing /mnt/extsd) == "$(cat /tmp/expected)" ]]' "/mnt/extsd keeps all once the earlier /tmp/sd is gone"
# The card moved on behind the volume (a write-back cut short after its first
# step left the file at a passing name): the file is found where it lies.
mmove -i "$drive" ::/NORMAL/.NORM90925-000003F.TMP ::/NORMAL/~moving.0000000000005
umount $partition
mount $partition /mnt/extsd/
check '[[ $(listing /mnt/extsd) == "$(cat /tmp/expected)" ]]' "every file survives unmounts in either order"
umount /mnt/extsd

# A point or a device named relatively or through a link is the same one.
ln -s sd /tmp/sd-link
(cd /tmp && mount $partition ./sd)
check '! mount $partition /tmp/sd-link/ 2> /dev/null' "a point named through a link is the one mounted"
(cd /tmp && umount sd-link)
check '[[ -z $(ls -A /tmp/sd) ]] && mount $partition /tmp/sd-link' "a umount names the point relatively through a link"
(cd /dev && umount mmcblk1p1)
check '[[ -z $(ls -A /tmp/sd) ]] && mount $partition /tmp/sd' "a umount names the device relatively"
umount /tmp/sd
"$CARD_SCRIPT" detach sd
check_card "$build" "$image"
echo "one volume however often mounted: all checks passed"
