#!/usr/bin/env bash
# power_cut.sh BUILD [RUNS] [normal|event]: what a power cut loses of the
# whole program's recording. RUNS times (10) the recorder runs on a fresh card
# against the board simulator, encoders replaying, and is killed at a random
# moment: 3 to 50 s into its Normal recording, or (event) 1 to 14 s after a
# shock, inside the Event recording the shock started (5 s before it to 15 s
# after). The loss of each camera's file is the time from the kill to the end
# of its last frame that decodes, counted from the file's first picture.
# Prints each run, and the median and worst loss of each camera and of both.
# Each run is sandboxed: as root, the card is a real loop device.
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
runs=${2:-10}
mode=${3:-normal}
case $mode in
normal) folder=NORMAL ;;
event) folder=EVENT ;;
*) echo "power_cut.sh: no mode $mode" >&2; exit 2 ;;
esac
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# Outside /tmp, which each sandbox has of its own.
work=$(mktemp -d "$build/power-cut.XXXXXX")
trap 'rm -rf "$work"' EXIT

for run in $(seq 1 "$runs"); do
    if [[ $mode == normal ]]; then
        at=$(awk -v seed="$RANDOM" 'BEGIN { srand(seed); printf "%.1f", 3 + rand() * 47 }')
        sed "s/^8s kill\$/${at}s kill/" "$here/../scenarios/power_cut.scn" > "$work/cut.scn"
    else
        read -r shock at < <(awk -v seed="$RANDOM" 'BEGIN { srand(seed); s = 8 + rand() * 20
            printf "%.1f %.1f\n", s, s + 1 + rand() * 13 }')
        sed "s/^8s kill\$/${shock}s shock 2.5g\n${at}s kill/" "$here/../scenarios/power_cut.scn" > "$work/cut.scn"
    fi
    "$here/../../../host/sandbox/sandbox.sh" bash -c "
        source '$here/../lib.sh'
        run_scenario '$build' '$work/cut.scn' /tmp/run
        killed=\$(moment /tmp/run killed)
        for file in /tmp/run/recordings/$folder/*.MP4; do LOSS_SECONDS=1000 plays_until /tmp/run \"\$file\" \"\$killed\"; done
    " 2>&1 | sed -n "s/^.*\([FR]\)\.MP4: plays .* of \([0-9.]*\) s, \([-0-9.]*\) s lost\$/run $run: cut at ${at}s, \1 \3 s lost of \2 s/p" |
        tee -a "$work/losses"
done
# Each camera's losses, then both together: "F 2.10" a line.
awk '{ print $(NF - 6), $(NF - 5) }' "$work/losses" | awk '{ print; print "both", $2 }' | sort -k1,1 -k2,2g | awk '
    function report() {
        median = n % 2 ? loss[(n + 1) / 2] : (loss[n / 2] + loss[n / 2 + 1]) / 2
        printf "power cut, %s: %d files, loss median %.2f s, worst %.2f s, least %.2f s\n", name, n, median, loss[n], loss[1]
    }
    $1 != camera { if (n) report(); camera = $1; name = $1 == "F" ? "front" : $1 == "R" ? "rear" : "both"; n = 0 }
    { loss[++n] = $2 }
    END {
        if (NR == 0) { print "no recording measured"; exit 1 }
        report()
    }'
