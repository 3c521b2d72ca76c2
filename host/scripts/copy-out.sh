#!/usr/bin/env bash
# copy-out.sh OUT: the recordings (sparse copies, by folder) and the log of the
# card in OUT/sd.img, into OUT/recordings and OUT/card-log.
set -euo pipefail
out=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export MTOOLS_SKIP_CHECK=1
drive=$out/sd.img@@1M
mkdir -p "$out/recordings" "$out/card-log"
mcopy -n -i "$drive" ::/SYSTEM/HISTORY.DM0 ::/SYSTEM/HISTORY.DM1 "$out/card-log/" 2>/dev/null || true
while read -r path; do
    mkdir -p "$out/recordings/$(dirname "$path")"
    mcopy -n -i "$drive" "::/$path" - | dd of="$out/recordings/$path" bs=64K conv=sparse status=none
done < <("$here/../card/card-files.sh" "$out/sd.img" '*.MP4')
