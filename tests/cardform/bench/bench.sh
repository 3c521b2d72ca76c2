#!/usr/bin/env bash
# bench.sh BUILD_DIR [PAIRS] [WORK_DIR]: cardform against mkfs.fat -F 32 -s 128
# and cardaudit against fsck.fat -n, on sparse images of 32 GiB, 128 GiB and
# 1 TiB. Each pair runs the two in turn (cardform, mkfs.fat, cardaudit,
# fsck.fat), PAIRS times (7 by default), each on a fresh image, so that a
# drift of the machine's speed falls on both. Prints per size the median and
# the range of wall and CPU seconds, the median and range of the ratios pair
# by pair, and the bytes each program moved in the first pair. Not a test.
# Goals: cardform within 1.5 times mkfs.fat, cardaudit faster than fsck.fat.
set -euo pipefail
build=$(cd "$1" && pwd)
pairs=${2:-7}
work=$(mktemp -d "${3:-$build}/cardbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cardform=$build/cardform/cardform
cardaudit=$build/cardform/cardaudit
image=$work/card.img
blank=$work/blank.img
volume=$work/volume.img

# measure FILE COMMAND...: appends "wall cpu rchar wchar" of one run to FILE.
measure() {
    local file=$1
    shift
    bash -c '
        TIMEFORMAT="%3R %3U %3S"
        times=$( { time "$@" > /dev/null 2>&1; } 2>&1 ) || true
        read -r wall user sys <<< "$times"
        io=$(awk "/^(rchar|wchar)/ {printf \"%s \", \$2}" /proc/$$/io)
        echo "$wall $(echo "$user + $sys" | bc) $io"' bash "$@" >> "$file"
}

fresh() {
    rm -f "$1"
    truncate -s "$2" "$1"
}

# fsck.fat has no partition offset: the volume's metadata is copied out to a sparse file.
copy_volume() {
    fresh "$volume" $(($(stat -c %s "$image") - 1048576))
    dd if="$image" of="$volume" bs=1M skip=1 count=512 conv=notrunc,sparse status=none
}

# summary LABEL FILE COLUMN: "median (min-max)" of one column; a range wider
# than the median is noise, not a figure.
summary() {
    sort -g <(cut -d' ' -f"$3" "$2") | awk -v label="$1" '
        { v[NR] = $1 }
        END {
            m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
            if (v[NR] - v[1] > m)
                printf "  %-32s not measured: range %.3f-%.3f (%d runs) is wider than the median\n", label, v[1], v[NR], NR
            else
                printf "  %-32s median %8.3f  (%.3f-%.3f, %d runs)\n", label, m, v[1], v[NR], NR
        }'
}

# ratios A B COLUMN: the pair-by-pair ratios of one column.
ratios() {
    paste -d' ' <(cut -d' ' -f"$3" "$1") <(cut -d' ' -f"$3" "$2") | awk '{ printf "%.4f\n", $1 / $2 }'
}

report() {
    local a=$1 b=$2 label_a=$3 label_b=$4 dir=$5
    summary "$label_a wall s" "$dir/$a" 1
    summary "$label_b wall s" "$dir/$b" 1
    summary "$label_a cpu s" "$dir/$a" 2
    summary "$label_b cpu s" "$dir/$b" 2
    summary "ratio wall $label_a/$label_b" <(ratios "$dir/$a" "$dir/$b" 1) 1
    summary "ratio cpu $label_a/$label_b" <(ratios "$dir/$a" "$dir/$b" 2) 1
    printf "  bytes read/written: %s %s; %s %s\n" "$label_a" "$(head -1 "$dir/$a" | cut -d' ' -f3-4)" \
        "$label_b" "$(head -1 "$dir/$b" | cut -d' ' -f3-4)"
}

echo "==== card benchmark: $pairs pairs a size, each program on a fresh sparse image"
for size in 32G 128G 1T; do
    results=$work/$size
    mkdir "$results"
    for ((i = 0; i < pairs; i++)); do
        fresh "$image" "$size"
        measure "$results/cardform" "$cardform" "$image" wqhd fhd 27 16
        fresh "$blank" "$size"
        measure "$results/mkfs" mkfs.fat -F 32 -s 128 "$blank"
        ((i > 0)) || echo "$(du -B1 "$image" | cut -f1) bytes, after mkfs.fat $(du -B1 "$blank" | cut -f1)" \
            > "$results/allocated"
        rm -f "$blank"
        measure "$results/cardaudit" "$cardaudit" "$image" wqhd fhd 27 16
        copy_volume
        measure "$results/fsck" fsck.fat -n "$volume"
        rm -f "$volume"
    done
    echo "$size:"
    report cardform mkfs cardform mkfs.fat "$results"
    echo "  allocated after cardform $(cat "$results/allocated")"
    report cardaudit fsck cardaudit fsck.fat "$results"
    rm -f "$image"
done
