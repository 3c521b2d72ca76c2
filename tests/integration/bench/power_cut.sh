#!/usr/bin/env bash
# power_cut.sh BUILD [RUNS] [normal|event]: what a power cut loses of the
# whole program's recording. RUNS times (10) the recorder runs on a fresh card
# against the board simulator, encoders replaying, and is killed at a random
# moment: 3 to 50 s into its Normal recording, or (event) 1 to 14 s after a
# shock, inside the Event recording the shock started (5 s before it to 15 s
# after). The loss of each camera's file is the time from the kill to the end
# of its last frame that decodes, counted from the file's first picture. A
# file whose start the program's log does not give (the kill took the log's
# last lines with it) counts as lost whole, as a file that left nothing: from
# when the program named it (its log line, else the time in its name) to the
# kill. Prints each run, and the median and worst loss of each camera and of
# both. Each run is sandboxed: as root, the card is a real loop device.
# Sourced, it only defines its functions.
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

# file_loss LOG FILE KILLED: "NAME: plays P s of R s, L s lost", FILE against
# the time from its start to KILLED.
file_loss() {
    local start played whole
    if start=$(recording_start "$1" "$2" 2>/dev/null); then
        played=$(played_seconds "$2") whole=
    else
        start=$(named_at "$1" "$2" 2>/dev/null) || start=$(name_time "$2")
        played=0 whole=", whole: its start is not in the log"
    fi
    awk -v name="$(basename "$2")" -v s="$start" -v e="$3" -v p="$played" -v w="$whole" \
        'BEGIN { printf "%s: plays %.3f s of %.3f s, %.3f s lost%s\n", name, p, e - s, e - s - p, w }'
}

# measure_run BUILD SCENARIO FOLDER: one run in its sandbox; each file of the
# folder as file_loss gives it, or what went wrong ("FAIL: ...").
measure_run() {
    local killed files file
    run_scenario "$1" "$2" /tmp/run
    killed=$(moment /tmp/run killed) || exit 1
    files=$(find "/tmp/run/recordings/$3" -name "*.MP4" 2>/dev/null | sort)
    [[ -n $files ]] || fail "no recording in $3"
    for file in $files; do
        file_loss /tmp/run/dashrec.log "$file" "$killed"
    done
}

# run_lines RUN CUT: the bench's lines of one run from its output (standard
# input): "run RUN: cut at CUTs, F plays ..." a file, or what went wrong.
run_lines() {
    sed -n -e "s/^[^ ]*\([FR]\)\.MP4: \(.* s lost.*\)\$/run $1: cut at ${2}s, \1 \2/p" \
        -e "s/^FAIL: /run $1: cut at ${2}s: /p"
}

# summary: the median and worst loss of each camera, then of both, from the
# bench's lines (standard input).
summary() {
    sed -n 's/^run [0-9]*: cut at [^,]*, \([FR]\) .* of [0-9.]* s, \([-0-9.]*\) s lost.*$/\1 \2/p' |
        awk '{ print; print "both", $2 }' | sort -k1,1 -k2,2g | awk '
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
}

(return 0 2>/dev/null) && return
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
    # A run that went wrong says so and the next goes on.
    "$here/../../../host/sandbox/sandbox.sh" bash -c 'source "$1" && measure_run "${@:2}"' power_cut \
        "$here/power_cut.sh" "$build" "$work/cut.scn" "$folder" 2>&1 | run_lines "$run" "$at" | tee -a "$work/losses" || true
done
summary < "$work/losses"
