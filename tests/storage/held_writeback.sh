# held_writeback.sh, sourced: what the tests of a hung card's device share.

# The sandbox's loop devices lie on its card: held write-back shows as writes in flight.
writes_held() { # root
    local loop reads writes
    for loop in $(awk '{ print substr($3, 6) }' "$1"/host/card/nodes/* 2>/dev/null); do
        read -r reads writes < "/sys/block/$loop/inflight" || continue
        ((writes == 0)) || return 0
    done
    return 1
}

# A sandbox's script (bash -c, "$1" card.sh, "$2" the image, "$3" a folder
# outside) whose SD card hangs with write-back held on it: its partition
# written through a node kept open (so that no close writes it back), the
# card hangs, its sandbox's folder told in "$3/written", the write-back started.
HOLD_WRITEBACK='
    set -e
    "$1" attach sd "$2"
    exec 3<> /dev/mmcblk1p1
    dd if=/dev/urandom of=/dev/mmcblk1p1 bs=1M count=4 status=none
    : > "$DASHREC_HOST_DIR/card.hangs"
    echo "${DASHREC_HOST_DIR%/host}" > "$3/written"
    /bin/sync /dev/mmcblk1p1 &'
