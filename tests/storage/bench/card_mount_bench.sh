#!/usr/bin/env bash
# card_mount_bench.sh BUILD_DIR [RUNS]: the card stand-in's mount and unmount
# (its write-back) on the card the runs use, run by hand: in each of RUNS (5)
# sandboxes of its own, as in a test, the 8 GiB card as cardform lays it out
# for the runs is mounted, unmounted untouched, mounted again and unmounted
# after a drive's claims (12 free files renamed, unhidden and written into,
# one deleted by the phone). Prints each figure's median and worst. Pin it
# to busy cores to see what a loaded machine makes of it.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
card=$top/host/card/card.sh
image=/tmp/sd.img

milliseconds() { # command... -> $took
    local start=$EPOCHREALTIME
    "$@"
    took=$(((${EPOCHREALTIME/./} - ${start/./}) / 1000))
}

set_attribute() { # file byte
    python3 -S -c 'import os, sys; os.setxattr(sys.argv[1], "user.fat.attributes", sys.argv[2].encode())' "$1" "$2"
}

claim() { # n: the n-th free front and rear files of NORMAL become recordings
    local camera free name
    for camera in F R; do
        free=$(find /mnt/extsd/NORMAL -maxdepth 1 -name ".NORM90925-*$camera.TMP" | sort | head -1)
        printf -v name 'NORM261210-12%02d00%s.MP4' "$1" "$camera"
        mv "$free" "/mnt/extsd/NORMAL/$name"
        set_attribute "/mnt/extsd/NORMAL/$name" 32
        head -c 1000000 /dev/urandom | dd of="/mnt/extsd/NORMAL/$name" conv=notrunc status=none
    done
}

# In the sandbox: one run's figures, "MOUNT UNTOUCHED DRIVEN" in milliseconds.
one_run() {
    local mount untouched driven n
    export PATH=$top/host/bin:$PATH
    "$card" make "$image" 8192
    "$card" attach sd "$image"
    "$DASHREC_BINARY_DIR/cardform/cardform" /dev/mmcblk1 wqhd fhd 30 30 sd sd mstar > /dev/null
    mkdir -p /mnt/extsd
    milliseconds mount /dev/mmcblk1p1 /mnt/extsd/
    mount=$took
    milliseconds umount /mnt/extsd
    untouched=$took
    mount /dev/mmcblk1p1 /mnt/extsd/
    for ((n = 0; n < 6; n++)); do
        claim "$n"
    done
    mv /mnt/extsd/NORMAL/NORM261210-120000F.MP4 /mnt/extsd/NORMAL/.NORM90925-900000F.TMP
    set_attribute /mnt/extsd/NORMAL/.NORM90925-900000F.TMP 34
    milliseconds umount /mnt/extsd
    driven=$took
    "$card" detach sd
    echo "$mount $untouched $driven"
}

figures() { # what milliseconds-in-a-column
    sort -n | awk -v what="$1" '{ v[NR] = $1 }
        END { printf "%-34s median %6d ms  worst %6d ms  (%d runs)\n", what, v[int((NR + 1) / 2)], v[NR], NR }'
}

if [[ ${1:-} == --one-run ]]; then
    one_run
    exit
fi
build=$(cd "${1:?build folder}" && pwd)
cmake --build "$build" --target cardform cardfs > /dev/null
export DASHREC_SOURCE_DIR=$top DASHREC_BINARY_DIR=$build
for ((run = 0; run < ${2:-5}; run++)); do
    "$top/host/sandbox/sandbox.sh" "${BASH_SOURCE[0]}" --one-run | tail -1
done > "${TMPDIR:-/tmp}/card_mount_bench.$$"
echo "==== card stand-in: the runs' 8 GiB card"
figures "mount" < <(cut -d' ' -f1 "${TMPDIR:-/tmp}/card_mount_bench.$$")
figures "unmount, untouched" < <(cut -d' ' -f2 "${TMPDIR:-/tmp}/card_mount_bench.$$")
figures "unmount, 12 claims and a delete" < <(cut -d' ' -f3 "${TMPDIR:-/tmp}/card_mount_bench.$$")
rm -f "${TMPDIR:-/tmp}/card_mount_bench.$$"
