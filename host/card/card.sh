#!/usr/bin/env bash
# card.sh: the board's storage media inside a sandbox, as loop devices on
# image files, and the vfat mounts this kernel cannot do, stood in for by
# volume.py and served by cardfs. State lives in "$DASHREC_HOST_DIR/card".
#
#   card.sh make IMAGE MIB            a sparse image of MIB MiB
#   card.sh attach sd|emmc|usb IMAGE  insert: device and partition nodes on loop devices
#   card.sh pull sd|emmc|usb          the card leaves its contacts: its mounted volumes
#                                     keep what they hold now, whatever is written later
#   card.sh detach sd|emmc|usb        remove: pulls it, nodes gone, every call on it fails,
#                                     writes what its volumes kept back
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
# call of the program that reaches it waits (cardfs), on its volume as on its
# device nodes, whose loop devices lie on the image as cardfs serves it.
# Pulled, detached or shut down while it hangs, the card fails what it held
# and every later call with EIO; pulled or detached, every later call on its
# nodes too. The stand-in's own work reads and writes the volume and the image
# directly and never waits on the hang.
# Its loop devices are the machine's: while it hangs with write-back of its
# nodes held (a write through a node still open, then a sync), every sync(2)
# on the machine waits too, so a case lifts its hang or ends its sandbox soon.
# The sandbox's own syncs never make that call (the sync shim, host/bin).
#
# The program mounts and unmounts often, and every process started here costs
# more than the shell's own work: helpers hand their results back in
# variables, and bash does what a small tool would.
set -euo pipefail

state=${DASHREC_HOST_DIR:?card.sh runs inside the sandbox}/card
[[ -d $state/nodes && -d $state/mounts ]] || mkdir -p "$state/nodes" "$state/mounts"
export MTOOLS_SKIP_CHECK=1

fail() {
    echo "$*" >&2
    exit 32
}

# This script's folder, absolute: the exit hook runs it from anywhere.
script_folder() { # -> $here
    here=${BASH_SOURCE[0]%/*}
    [[ $here != "${BASH_SOURCE[0]}" ]] || here=.
    [[ $here == /* ]] || here=$PWD/$here
}
script_folder

nodes_of() { # medium -> $disk and $partition
    case $1 in
        sd) disk=/dev/mmcblk1 partition=/dev/mmcblk1p1 ;;
        emmc) disk=/dev/mmcblk0 partition=/dev/mmcblk0p1 ;;
        usb) disk=/dev/sda partition=/dev/sda1 ;;
        *) fail "card.sh: unknown medium $1" ;;
    esac
}

# What `realpath -m` gives: a folder, or a name in one that is not a symbolic
# link, resolved by the shell's cd -P; anything else (a link to a file, a
# name under a folder that is gone, a path from "//", which cd keeps) by
# realpath itself.
canonical_path() { # path -> $canonical
    local path=$1 folder=$1 name="" back=$PWD
    if [[ ! -d $path ]]; then
        folder=${path%/*} name=${path##*/}
        [[ $folder != "$path" ]] || folder=.
        [[ -n $folder ]] || folder=/
    fi
    if [[ ! -L $path && $name != . && $name != .. && $path != //* ]] &&
        CDPATH='' cd -P -- "$folder" 2> /dev/null; then
        if [[ -n $name ]]; then
            canonical=${PWD%/}/$name
        else
            canonical=$PWD
        fi
        cd -- "$back"
    else
        canonical=$(realpath -m -- "$path")
    fi
}

# What a node's record, named as the node, holds: "IMAGE OFFSET LOOP DEVICE
# INODE", the last two naming the file the loop device lies on, as the loop
# device tells it. The sync shim syncs the nodes that have one.
node_record() { # node -> its record's path in $record
    record=$state/nodes/${1##*/}
}

read_node() { # node -> $image, $offset and $loop
    local record
    node_record "$1"
    read -r image offset loop _ < "$record"
}

# A free loop device with its node in this /dev; several sandboxes may race for it.
attach_loop() { # backing-file offset sizelimit -> $attached, the loop device
    local image=$1 offset=$2 limit=$3 loop tries
    [[ -e /dev/loop-control ]] || mknod /dev/loop-control c 10 237
    for ((tries = 0; tries < 20; tries++)); do
        loop=$(losetup -f)
        [[ -e $loop ]] || mknod "$loop" b 7 "${loop#/dev/loop}"
        local args=(-o "$offset")
        [[ $limit == 0 ]] || args+=(--sizelimit "$limit")
        if losetup "${args[@]}" "$loop" "$image" 2> /dev/null; then
            attached=$loop
            return 0
        fi
        sleep 0.1
    done
    fail "card.sh: no loop device for $image"
}

# The first MBR entry, in bytes; at 1 MiB and of no size without one.
first_partition() { # image -> $first_offset and $first_size
    # The entry's 16 bytes from 446 (its type at 4, first sector at 8, sectors
    # at 12, little-endian), then up to the signature's two bytes at 510.
    local bytes start
    read -r -a bytes < <(od -An -v -tu1 -w66 -j 446 -N 66 "$1")
    first_offset=$((2048 * 512)) first_size=0
    ((${#bytes[@]} == 66 && bytes[64] == 0x55 && bytes[65] == 0xAA && bytes[4] != 0)) || return 0
    start=$((bytes[8] | bytes[9] << 8 | bytes[10] << 16 | bytes[11] << 24))
    ((start != 0)) || return 0
    first_offset=$((start * 512))
    first_size=$(((bytes[12] | bytes[13] << 8 | bytes[14] << 16 | bytes[15] << 24) * 512))
}

identify() { # backing-file -> $identity, its "DEVICE INODE"
    identity=$(stat -c '%d %i' "$1")
}

make_node() { # node loop image offset identity
    local node=$1 loop=$2 image=$3 offset=$4 record
    rm -f "$node"
    mknod "$node" b 7 "${loop#/dev/loop}"
    node_record "$node"
    echo "$image $offset $loop $5" > "$record"
}

# Whether a node's record names the loop device.
loop_in_use() { # loop
    local record image offset loop
    for record in "$state"/nodes/*; do
        [[ -f $record ]] || continue
        read -r image offset loop _ < "$record"
        [[ $loop != "$1" ]] || return 0
    done
    return 1
}

# The eMMC's two nodes share one loop device: it is let go with the last of
# them. Let go twice, its number may already be another sandbox's card.
drop_node() {
    local node=$1 record image offset loop
    node_record "$node"
    [[ -f $record ]] || return 0
    read -r image offset loop _ < "$record"
    rm -f "$node" "$record"
    loop_in_use "$loop" || losetup -d "$loop" 2> /dev/null || true
}

attach_partition() { # partition-node image backing-file identity
    local node=$1 image=$2 first_offset first_size attached
    first_partition "$image"
    attach_loop "$3" "$first_offset" "$first_size"
    make_node "$node" "$attached" "$image" "$first_offset" "$4"
}

install_exit_hook() {
    local hook=$DASHREC_HOST_DIR/exit.d/50-card
    [[ ! -x $hook ]] || return 0
    mkdir -p "${hook%/*}"
    printf '#!/bin/sh\nexec "%s" shutdown\n' "$here/card.sh" > "$hook"
    chmod +x "$hook"
}

# Loop devices keep buffers of their own; writes through one must reach the
# image before it is read, and stale buffers must go after it was written.
flush_image() {
    local record img loop loops=()
    for record in "$state"/nodes/*; do
        [[ -f $record ]] || continue
        read -r img _ loop _ < "$record"
        [[ $img != "$1" ]] || loops+=("$loop")
    done
    ((${#loops[@]} == 0)) || blockdev --flushbufs "${loops[@]}" 2> /dev/null || true
}

# One volume for each device that is mounted, however often: its files in
# "root", served by cardfs at "card", which is bound at every mount point of
# the device, as the kernel shares one superblock between all mounts of a
# device. It is laid out from the image at the first mount and written back
# when the last one goes.
volume_of() { # device -> its volume's state folder in $volume
    volume=$state/volumes/${1##*/}
}

mount_record() { # mount point -> its state folder in $mounted
    local canonical
    canonical_path "$1"
    mounted=$state/mounts/${canonical//\//_}
}

# A file system of its own, as large as the volume, so that free space is the
# card's; the plain folder on a kernel whose tmpfs keeps no user attributes
# (before 6.6), as the first lay-out in the sandbox found.
mount_own_volume() { # device root state-folder
    [[ ! -f $state/tmpfs-keeps-no-attributes ]] || return 0
    /bin/mount -t tmpfs -o "size=$(blockdev --getsize64 "$1"),mode=0755" card "$2" || return 0
    : > "$3/own"
}

# The volume's folders and files from the image (volume.py), its own tmpfs
# given up for the plain folder if that keeps no user attributes.
lay_out() { # image offset volume-state-folder
    local status=0
    "$here/volume.py" materialise "$1" "$2" "$3/root" "$3/volume.json" 2> "$3/error" || status=$?
    ((status == 4)) && [[ -f $3/own ]] || return "$status"
    leave "$3/root"
    rm "$3/own"
    : > "$state/tmpfs-keeps-no-attributes"
    "$here/volume.py" materialise "$1" "$2" "$3/root" "$3/volume.json" 2> "$3/error"
}

# What was mounted goes, as the folder under it shows again. Files still open
# (a card pulled while recording) stay on a detached file system.
# Named as mounted, so that umount looks nothing up on a card that may hang.
leave() { # mount point
    /bin/umount -c "$1" 2> /dev/null || /bin/umount -c -l "$1"
}

open_volume() { # device: false when it holds no FAT volume
    local device=$1 volume image offset loop
    volume_of "$device"
    [[ ! -d $volume ]] || return 0
    read_node "$device"
    flush_image "$image"
    mkdir -p "$volume/root" "$volume/card"
    mount_own_volume "$device" "$volume/root" "$volume"
    echo "$device" > "$volume/device"
    if ! lay_out "$image" "$offset" "$volume" || ! serve_volume "$device" "$volume"; then
        release_volume "$volume"
        return 1
    fi
}

cardfs_program() { # -> $program
    program=${DASHREC_BINARY_DIR:-$here/../../build/host}/host/card/cardfs
    [[ -x $program ]] || fail "card.sh: $program is not built"
}

hang_marker() { # device -> $marker, the file while which it never answers; only the SD card's
    marker=
    [[ $1 != /dev/mmcblk1* ]] || marker=$DASHREC_HOST_DIR/card.hangs
}

# The program's calls reach the card through cardfs, as through the board's
# kernel: from its caches, or from the card, which may hang.
serve() { # device root mount-point state-folder
    local program marker
    cardfs_program
    hang_marker "$1"
    # Not holding the lock of the card's changes, which it outlives.
    "$program" "$2" "$3" "$marker" "$4/cardfs.pid" 2>> "$4/error" 9>&-
}

serve_volume() { # device volume-state-folder
    serve "$1" "$2/root" "$2/card" "$2"
}

# The SD card's image as its loop devices reach it: through cardfs, which
# holds their reads and writes while the card hangs, as the board's block
# layer waits on the card. Its state folder is laid out as a volume's.
served_image() { # -> $served, its state folder; the loop devices lie on "$served/image"
    served=$state/served/sd
}

backing_of() { # node image -> $backing, the file its loop device lies on
    local served
    backing=$2
    served_image
    [[ $1 != /dev/mmcblk1* ]] || backing=$served/image
}

serve_image() { # image
    local served
    served_image
    release_image
    mkdir -p "$served"
    : > "$served/image"
    echo /dev/mmcblk1 > "$served/device"
    serve /dev/mmcblk1 "$1" "$served/image" "$served" || fail "card.sh: cannot serve $1: $(cat "$served/error")"
}

# Once its loop devices are let go; one still open keeps it until it closes.
release_image() {
    local served
    served_image
    [[ -d $served ]] || return 0
    [[ ! -f $served/cardfs.pid ]] || leave "$served/image"
    rm -rf "$served"
}

# The card is gone: every call held on it, and every later one, fails as a
# removed card's do, with EIO.
leave_contacts() { # volume state folder
    local pid name=""
    [[ -f $1/cardfs.pid ]] || return 0
    read -r pid < "$1/cardfs.pid"
    { read -r name < "/proc/$pid/comm"; } 2> /dev/null || true
    [[ $name != cardfs ]] || kill -USR1 "$pid"
}

# A hung card's held calls fail as it leaves its contacts. One that answers
# takes writes, which it never keeps, until the kernel takes it away (detach).
leave_contacts_if_hung() { # volume state folder
    local device marker
    read -r device < "$1/device"
    hang_marker "$device"
    [[ -z $marker || ! -e $marker ]] || leave_contacts "$1"
}

# A volume pulled keeps what it held then, as a card keeps nothing written
# after it left its contacts (the program's open files live on in the detached
# mount until it closes them).
pull_volume() { # device
    local volume
    volume_of "$1"
    [[ -d $volume ]] || return 0
    leave_contacts_if_hung "$volume"
    [[ ! -d $volume/frozen ]] || return 0
    "$here/volume.py" freeze "$volume/root" "$volume/volume.json" "$volume/frozen"
}

pull_medium() { # sd|emmc|usb
    local disk partition served
    nodes_of "$1"
    pull_volume "$partition"
    pull_volume "$disk"
    served_image
    [[ $1 != sd || ! -d $served ]] || leave_contacts "$served"
}

close_volume() { # volume state folder: written back into the image, then gone
    local volume=$1 device image offset loop frozen=()
    read -r device < "$volume/device"
    read_node "$device"
    [[ ! -d $volume/frozen ]] || frozen=("$volume/frozen")
    leave_contacts_if_hung "$volume"
    # What was written through its nodes reaches the image before the volume
    # is written over it, never after.
    flush_image "$image"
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
    local device=$1 point canonical mounted volume record latest order=0 held=""
    canonical_path "$2"
    point=$canonical
    node_record "$device"
    # Not one of the media: the real mount answers.
    [[ -f $record ]] || exec /bin/mount "$@"
    [[ -b $device ]] || fail "mount: $device: special device does not exist"
    [[ -d $point ]] || fail "mount: $point: mount point does not exist"
    mount_record "$point"
    if [[ -d $mounted ]]; then
        { read -r held < "$mounted/device"; } 2> /dev/null || true
        fail "mount: $point: $held already mounted on $point"
    fi
    open_volume "$device" || fail "mount: $point: wrong fs type, bad option, bad superblock on $device"
    volume_of "$device"
    if ! /bin/mount --bind "$volume/card" "$point"; then
        latest_mount "$device" || release_volume "$volume"
        fail "mount: $point: cannot mount $device"
    fi
    mkdir -p "$mounted"
    canonical_path "$device"
    echo "$canonical" > "$mounted/device"
    echo "$point" > "$mounted/point"
    [[ ! -f $state/mount-count ]] || read -r order < "$state/mount-count"
    order=$((order + 1))
    echo "$order" > "$state/mount-count"
    echo "$order" > "$mounted/order"
}

# The latest mount of a device: a umount that names the device takes that
# one, as umount reads /proc/mounts from its end.
latest_mount() { # device -> its mount's state folder in $latest; false when it is not mounted
    local canonical record device order latest_order=0
    canonical_path "$1"
    latest=
    for record in "$state"/mounts/*; do
        # A record that a mount killed half-way left names no device.
        { read -r device < "$record/device" && read -r order < "$record/order"; } 2> /dev/null || continue
        [[ $device == "$canonical" ]] || continue
        if ((order > latest_order)); then
            latest=$record
            latest_order=$order
        fi
    done
    [[ -n $latest ]]
}

# The mount a umount names: the one at that point, or the latest of that device.
find_mount() { # point or device -> its mount's state folder in $mounted
    local latest
    mount_record "$1"
    [[ ! -d $mounted ]] || return 0
    latest_mount "$1" || return 1
    mounted=$latest
}

unmount() { # a mount's state folder
    local device point volume latest
    read -r device < "$1/device"
    read -r point < "$1/point"
    rm -rf "$1"
    leave "$point"
    if ! latest_mount "$device"; then
        volume_of "$device"
        close_volume "$volume"
    fi
}

do_umount() {
    local mounted
    find_mount "$1" || exec /bin/umount "$1"
    unmount "$mounted"
}

unmount_device() { # every mount of a node
    local latest
    while latest_mount "$1"; do
        unmount "$latest"
    done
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
        nodes_of "$1"
        canonical_path "$2"
        image=$canonical
        [[ -e $image ]] || fail "card.sh: $2: no such image"
        install_exit_hook
        [[ $1 != sd ]] || serve_image "$image"
        backing_of "$disk" "$image"
        identify "$backing"
        if [[ $1 == emmc ]]; then
            attach_loop "$image" 0 0
            make_node "$partition" "$attached" "$image" 0 "$identity"
            make_node "$disk" "$attached" "$image" 0 "$identity"
        else
            # The partition first: whoever sees the disk appear may mount it at once.
            attach_partition "$partition" "$image" "$backing" "$identity"
            attach_loop "$backing" 0 0
            make_node "$disk" "$attached" "$image" 0 "$identity"
        fi
        ;;
    pull)
        pull_medium "$1"
        ;;
    detach)
        pull_medium "$1"
        nodes_of "$1"
        # The kernel takes the card's nodes away as it leaves, and fails what
        # the program still asks of it: what its volumes kept is written back
        # after, with the loop devices they lie on.
        rm -f "$partition" "$disk"
        for device in "$partition" "$disk"; do
            volume_of "$device"
            [[ ! -d $volume ]] || leave_contacts "$volume"
        done
        unmount_device "$partition"
        unmount_device "$disk"
        drop_node "$partition"
        drop_node "$disk"
        [[ $1 != sd ]] || release_image
        ;;
    partprobe)
        node_record "$1"
        [[ -f $record ]] || fail "partprobe: $1: no such device"
        read_node "$1"
        blockdev --flushbufs "$loop"
        partition="${1}1"
        [[ $1 != /dev/mmcblk* ]] || partition="${1}p1"
        unmount_device "$partition"
        drop_node "$partition"
        backing_of "$1" "$image"
        identify "$backing"
        attach_partition "$partition" "$image" "$backing" "$identity"
        ;;
    mount)
        do_mount "$@"
        ;;
    umount)
        do_umount "$1"
        ;;
    shutdown)
        served_image
        [[ ! -d $served ]] || leave_contacts_if_hung "$served"
        for volume in "$state"/volumes/*; do
            [[ -d $volume ]] || continue
            read -r device < "$volume/device"
            unmount_device "$device"
            # A volume left over by a write-back cut short is written back now.
            [[ ! -d $volume ]] || close_volume "$volume"
        done
        for record in "$state"/nodes/*; do
            [[ ! -f $record ]] || drop_node "/dev/${record##*/}"
        done
        release_image
        ;;
    *)
        sed -n '2,16p' "$0" >&2
        exit 2
        ;;
esac
