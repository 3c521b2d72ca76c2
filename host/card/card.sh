#!/usr/bin/env bash
# card.sh: the board's storage media inside a sandbox, as loop devices on
# image files, and the vfat mounts this kernel cannot do, stood in for by
# volume.py and served by cardfs. State lives in "$DASHREC_HOST_DIR/card".
#
#   card.sh make IMAGE MIB            a sparse image of MIB MiB
#   card.sh attach sd|emmc|usb IMAGE  insert: device and partition nodes on loop devices
#   card.sh pull sd|emmc|usb          the card leaves its contacts: its mounted volumes
#                                     keep what they hold now, whatever is written later
#   card.sh detach sd|emmc|usb        remove: pulls it, nodes gone, writes what its volumes kept back
#   card.sh partprobe DEVICE          re-reads the MBR: the partition node follows it
#   card.sh mount DEVICE MOUNTPOINT   (the mount shim)
#   card.sh umount DEVICE|MOUNTPOINT  (the umount shim; a device names its latest mount)
#   card.sh shutdown                  writes every mounted volume back, detaches all
#
# The SD card and the USB stick carry an MBR: their partition node starts at
# the first entry (1 MiB while there is none). The eMMC image is the recording
# partition itself, so both eMMC nodes show the whole image.
#
# While "$DASHREC_HOST_DIR/card.hangs" exists the SD card never answers: every
# call of the program that reaches it waits (cardfs). Pulled, detached or shut
# down while it hangs, the card fails what it held and every later call with
# EIO. The stand-in's own work reads and writes the volume directly and never
# waits on the hang.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
state=${DASHREC_HOST_DIR:?card.sh runs inside the sandbox}/card
mkdir -p "$state/nodes" "$state/mounts"
export MTOOLS_SKIP_CHECK=1

fail() {
    echo "$*" >&2
    exit 32
}

nodes_of() { # medium -> "disk partition"
    case $1 in
        sd) echo /dev/mmcblk1 /dev/mmcblk1p1 ;;
        emmc) echo /dev/mmcblk0 /dev/mmcblk0p1 ;;
        usb) echo /dev/sda /dev/sda1 ;;
        *) fail "card.sh: unknown medium $1" ;;
    esac
}

# A free loop device with its node in this /dev; several sandboxes may race for it.
attach_loop() { # image offset sizelimit -> loop device
    local image=$1 offset=$2 limit=$3 loop tries
    [[ -e /dev/loop-control ]] || mknod /dev/loop-control c 10 237
    for tries in $(seq 20); do
        loop=$(losetup -f)
        [[ -e $loop ]] || mknod "$loop" b 7 "${loop#/dev/loop}"
        local args=(-o "$offset")
        [[ $limit == 0 ]] || args+=(--sizelimit "$limit")
        if losetup "${args[@]}" "$loop" "$image" 2>/dev/null; then
            echo "$loop"
            return 0
        fi
        sleep 0.1
    done
    fail "card.sh: no loop device for $image"
}

# The first MBR entry as "offset size" in bytes; "1048576 0" without one.
first_partition() {
    local image=$1
    python3 - "$image" <<'EOF'
import struct, sys
with open(sys.argv[1], "rb") as f:
    mbr = f.read(512)
start, size = struct.unpack_from("<II", mbr, 454) if len(mbr) == 512 else (0, 0)
if len(mbr) < 512 or mbr[510:512] != b"\x55\xaa" or mbr[450] == 0 or start == 0:
    start, size = 2048, 0
print(start * 512, size * 512)
EOF
}

make_node() { # node loop image offset
    local node=$1 loop=$2 image=$3 offset=$4
    rm -f "$node"
    mknod "$node" b 7 "${loop#/dev/loop}"
    echo "$image $offset $loop" > "$state/nodes/$(basename "$node")"
}

# The eMMC's two nodes share one loop device: it is let go with the last of
# them. Let go twice, its number may already be another sandbox's card.
drop_node() {
    local node=$1 record=$state/nodes/$(basename "$1")
    [[ -f $record ]] || return 0
    local image offset loop
    read -r image offset loop < "$record"
    rm -f "$node" "$record"
    grep -qs " $loop\$" "$state"/nodes/* || losetup -d "$loop" 2>/dev/null || true
}

attach_partition() { # partition-node image
    local node=$1 image=$2 offset size
    read -r offset size < <(first_partition "$image")
    make_node "$node" "$(attach_loop "$image" "$offset" "$size")" "$image" "$offset"
}

install_exit_hook() {
    mkdir -p "$DASHREC_HOST_DIR/exit.d"
    printf '#!/bin/sh\nexec "%s" shutdown\n' "$here/card.sh" > "$DASHREC_HOST_DIR/exit.d/50-card"
    chmod +x "$DASHREC_HOST_DIR/exit.d/50-card"
}

# Loop devices keep buffers of their own; writes through one must reach the
# image before it is read, and stale buffers must go after it was written.
flush_image() {
    local image=$1 record img off loop
    for record in "$state"/nodes/*; do
        [[ -f $record ]] || continue
        read -r img off loop < "$record"
        [[ $img == "$image" ]] && blockdev --flushbufs "$loop" 2>/dev/null || true
    done
}

# One volume for each device that is mounted, however often: its files in
# "root", served by cardfs at "card", which is bound at every mount point of
# the device, as the kernel shares one superblock between all mounts of a
# device. It is laid out from the image at the first mount and written back
# when the last one goes.
volume_of() { # device -> its volume's state folder
    echo "$state/volumes/$(basename "$1")"
}

mount_record() { # mount point -> its state folder
    echo "$state/mounts/$(realpath -m "$1" | tr / _)"
}

# A file system of its own, as large as the volume, so that free space is the
# card's. A kernel whose tmpfs keeps no user attributes (before 6.6) gets the
# plain folder.
mount_own_volume() { # device root state-folder
    /bin/mount -t tmpfs -o "size=$(blockdev --getsize64 "$1"),mode=0755" card "$2" || return 0
    local probe='import os, sys; os.setxattr(sys.argv[1], "user.probe", b"1"); os.removexattr(sys.argv[1], "user.probe")'
    if python3 -c "$probe" "$2" 2>/dev/null; then
        touch "$3/own"
    else
        /bin/umount "$2"
    fi
}

# What was mounted goes, as the folder under it shows again. Files still open
# (a card pulled while recording) stay on a detached file system.
# Named as mounted, so that umount looks nothing up on a card that may hang.
leave() { # mount point
    /bin/umount -c "$1" 2>/dev/null || /bin/umount -c -l "$1"
}

open_volume() { # device: false when it holds no FAT volume
    local device=$1 volume image offset loop
    volume=$(volume_of "$device")
    [[ ! -d $volume ]] || return 0
    read -r image offset loop < "$state/nodes/$(basename "$device")"
    flush_image "$image"
    mkdir -p "$volume/root"
    mount_own_volume "$device" "$volume/root" "$volume"
    echo "$device" > "$volume/device"
    if ! "$here/volume.py" materialise "$image" "$offset" "$volume/root" "$volume/volume.json" 2>"$volume/error" ||
        ! serve_volume "$device" "$volume"; then
        release_volume "$volume"
        return 1
    fi
}

cardfs_program() {
    local program=${DASHREC_BINARY_DIR:-$here/../../build/host}/host/card/cardfs
    [[ -x $program ]] || fail "card.sh: $program is not built"
    echo "$program"
}

hang_marker() { # device -> the file while which it never answers; only the SD card's
    [[ $1 == /dev/mmcblk1* ]] && echo "$DASHREC_HOST_DIR/card.hangs" || true
}

# The program's calls reach the volume through cardfs, as through the board's
# kernel: from its caches, or from the card, which may hang.
serve_volume() { # device volume-state-folder
    mkdir -p "$2/card"
    # Not holding the lock of the card's changes, which it outlives.
    "$(cardfs_program)" "$2/root" "$2/card" "$(hang_marker "$1")" "$2/cardfs.pid" 2>>"$2/error" 9>&-
}

# A card that leaves its contacts while it hangs fails every call held on it,
# and every later one, as a removed card's do: with EIO.
leave_contacts() { # volume state folder
    local pid marker
    marker=$(hang_marker "$(cat "$1/device")")
    [[ -n $marker && -e $marker && -f $1/cardfs.pid ]] || return 0
    read -r pid < "$1/cardfs.pid"
    [[ $(cat "/proc/$pid/comm" 2>/dev/null) != cardfs ]] || kill -USR1 "$pid"
}

# A volume pulled keeps what it held then, as a card keeps nothing written
# after it left its contacts (the program's open files live on in the detached
# mount until it closes them).
pull_volume() { # device
    local volume
    volume=$(volume_of "$1")
    [[ -d $volume ]] || return 0
    leave_contacts "$volume"
    [[ ! -d $volume/frozen ]] || return 0
    "$here/volume.py" freeze "$volume/root" "$volume/volume.json" "$volume/frozen"
}

pull_medium() { # sd|emmc|usb
    local disk partition
    read -r disk partition < <(nodes_of "$1")
    pull_volume "$partition"
    pull_volume "$disk"
}

close_volume() { # volume state folder: written back into the image, then gone
    local volume=$1 image offset loop frozen=()
    read -r image offset loop < "$state/nodes/$(basename "$(cat "$volume/device")")"
    [[ ! -d $volume/frozen ]] || frozen=("$volume/frozen")
    leave_contacts "$volume"
    # The real sync: the shim's waits on the hung card, which this never touches.
    /bin/sync
    "$here/volume.py" writeback "$image" "$offset" "$volume/root" "$volume/volume.json" "${frozen[@]}" || true
    flush_image "$image"
    release_volume "$volume"
}

release_volume() { # volume state folder
    [[ ! -f $1/cardfs.pid ]] || leave "$1/card"
    [[ ! -f $1/own ]] || leave "$1/root"
    rm -rf "$1"
}

do_mount() {
    local device=$1 point mounted
    point=$(realpath -m "$2")
    # Not one of the media: the real mount answers.
    [[ -f $state/nodes/$(basename "$device") ]] || exec /bin/mount "$@"
    [[ -b $device ]] || fail "mount: $device: special device does not exist"
    [[ -d $point ]] || fail "mount: $point: mount point does not exist"
    mounted=$(mount_record "$point")
    [[ ! -d $mounted ]] || fail "mount: $point: $(cat "$mounted/device") already mounted on $point"
    open_volume "$device" || fail "mount: $point: wrong fs type, bad option, bad superblock on $device"
    if ! /bin/mount --bind "$(volume_of "$device")/card" "$point"; then
        latest_mount "$device" > /dev/null || release_volume "$(volume_of "$device")"
        fail "mount: $point: cannot mount $device"
    fi
    mkdir -p "$mounted"
    realpath -m "$device" > "$mounted/device"
    echo "$point" > "$mounted/point"
    local order=$(($(cat "$state/mount-count" 2>/dev/null || echo 0) + 1))
    echo "$order" > "$state/mount-count"
    echo "$order" > "$mounted/order"
}

# The latest mount of a device: a umount that names the device takes that
# one, as umount reads /proc/mounts from its end.
latest_mount() { # device -> its mount's state folder; false when it is not mounted
    local device mounted order latest="" latest_order=0
    device=$(realpath -m "$1")
    for mounted in "$state"/mounts/*; do
        [[ -d $mounted && $(cat "$mounted/device") == "$device" ]] || continue
        order=$(cat "$mounted/order")
        if ((order > latest_order)); then
            latest=$mounted
            latest_order=$order
        fi
    done
    [[ -n $latest ]] && echo "$latest"
}

# The mount a umount names: the one at that point, or the latest of that device.
find_mount() { # point or device -> its mount's state folder
    local mounted
    mounted=$(mount_record "$1")
    if [[ -d $mounted ]]; then
        echo "$mounted"
    else
        latest_mount "$1"
    fi
}

unmount() { # a mount's state folder
    local mounted=$1 device point
    device=$(cat "$mounted/device")
    point=$(cat "$mounted/point")
    rm -rf "$mounted"
    leave "$point"
    latest_mount "$device" > /dev/null || close_volume "$(volume_of "$device")"
}

do_umount() {
    local mounted
    mounted=$(find_mount "$1") || exec /bin/umount "$1"
    unmount "$mounted"
}

unmount_device() { # every mount of a node
    local mounted
    while mounted=$(latest_mount "$1"); do
        unmount "$mounted"
    done
    return 0
}

command=${1:-}
shift || true
# One change of the media at a time: a card pulled, or a volume written back,
# while another process mounts it waits until that mount is laid out, so no
# half-made mount record is ever read.
if [[ $command != make ]]; then
    exec 9> "$state/lock"
    flock 9
fi
case $command in
    make)
        truncate -s "$(($2 * 1048576))" "$1"
        ;;
    attach)
        read -r disk partition < <(nodes_of "$1")
        image=$(realpath "$2")
        install_exit_hook
        if [[ $1 == emmc ]]; then
            loop=$(attach_loop "$image" 0 0)
            make_node "$partition" "$loop" "$image" 0
            make_node "$disk" "$loop" "$image" 0
        else
            # The partition first: whoever sees the disk appear may mount it at once.
            attach_partition "$partition" "$image"
            make_node "$disk" "$(attach_loop "$image" 0 0)" "$image" 0
        fi
        ;;
    pull)
        pull_medium "$1"
        ;;
    detach)
        pull_medium "$1"
        read -r disk partition < <(nodes_of "$1")
        # The kernel takes the card's nodes away as it leaves: what its
        # volumes kept is written back after, with the loop devices they lie on.
        rm -f "$partition" "$disk"
        unmount_device "$partition"
        unmount_device "$disk"
        drop_node "$partition"
        drop_node "$disk"
        ;;
    partprobe)
        record=$state/nodes/$(basename "$1")
        [[ -f $record ]] || fail "partprobe: $1: no such device"
        read -r image offset loop < "$record"
        blockdev --flushbufs "$loop"
        partition="${1}1"
        [[ $1 == /dev/mmcblk* ]] && partition="${1}p1"
        unmount_device "$partition"
        drop_node "$partition"
        attach_partition "$partition" "$image"
        ;;
    mount)
        do_mount "$@"
        ;;
    umount)
        do_umount "$1"
        ;;
    shutdown)
        for volume in "$state"/volumes/*; do
            [[ -d $volume ]] || continue
            unmount_device "$(cat "$volume/device")"
            # A volume left over by a write-back cut short is written back now.
            [[ ! -d $volume ]] || close_volume "$volume"
        done
        for record in "$state"/nodes/*; do
            [[ -f $record ]] && drop_node "/dev/$(basename "$record")"
        done
        ;;
    *)
        sed -n '2,16p' "$0" >&2
        exit 2
        ;;
esac
