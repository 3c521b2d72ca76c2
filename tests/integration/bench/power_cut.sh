#!/usr/bin/env bash
# power_cut.sh BUILD [RUNS] [normal|event]: what a power cut loses of the
# whole program's recording. RUNS times (10) the recorder runs on a fresh card
# against the board simulator, encoders replaying, and is killed at a random
# moment: 3 to 50 s into its Normal recording, or (event) 1 to 14 s after a
# shock, inside the Event recording the shock started (5 s before it to 15 s
# after). The loss of each camera's file is the time from the kill to the end
# of its last frame that decodes, counted from the file's first picture. A
# file whose start the program's log does not give (the kill took the log's
# last lines with it) still counts by what it plays, and its loss is at least
# the time from its pre-record before the program named it (its log line,
# else the time in its name) to the kill, less what it plays. Prints each
# run; the median and worst loss of each camera and of both; apart, those
# bounds and their count, the files nothing dates and the runs that failed,
# said so or not. Each run is sandboxed: as root, the card is a real loop
# device. A failed run's log and card are kept, in the bench's output folder
# (named at the end) as run-N. Sourced, it only defines its functions.
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

# latest_naming LOG FILE: when the program named FILE at the latest: its log
# line, else the end of the second its name gives.
latest_naming() {
    local second
    (named_at "$1" "$2") 2>/dev/null && return
    second=$(name_time "$2" 2>/dev/null) || return 1
    echo $((second + 1))
}

# file_loss LOG FILE KILLED PRE: what FILE plays of the time from its first
# picture to KILLED, "NAME: plays P s of R s, L s lost". Where the kill took
# the log's line on that picture, the picture lay at least PRE seconds (the
# pre-record) before the program named the file: "NAME: plays P s, at least
# L s lost: ...", L no less than 0 (a pre-record reaches back to a key unit,
# so it may be longer than PRE). Where nothing dates the file: "NAME: plays
# P s, no time to count its loss from".
file_loss() {
    local log=$1 file=$2 killed=$3 pre=$4 name played start named
    name=$(basename "$file")
    played=$(played_seconds "$file")
    if start=$(recording_start "$log" "$file" 2>/dev/null); then
        awk -v n="$name" -v p="$played" -v s="$start" -v e="$killed" \
            'BEGIN { printf "%s: plays %.3f s of %.3f s, %.3f s lost\n", n, p, e - s, e - s - p }'
    elif named=$(latest_naming "$log" "$file"); then
        awk -v n="$name" -v p="$played" -v s="$named" -v b="$pre" -v e="$killed" \
            'BEGIN { l = e - s + b - p; printf "%s: plays %.3f s, at least %.3f s lost: its start is not in the log\n", n, p, (l > 0 ? l : 0) }'
    else
        echo "$name: plays $played s, no time to count its loss from"
    fi
}

# keep_run KEEP: the sandboxed run's output (its log, card and recordings),
# copied to KEEP outside the sandbox, whose /tmp goes with it.
keep_run() {
    mkdir -p "$1"
    cp -a --sparse=always /tmp/run /tmp/run.log "$1/" 2>/dev/null || true
}

# measure_run BUILD SCENARIO FOLDER PRE KEEP: one run in its sandbox; each
# file of the folder as file_loss gives it, or what went wrong ("FAIL: ...").
# A run that went wrong, said so or not, is kept in KEEP.
measure_run() {
    local killed files file
    trap 'status=$?; ((status == 0)) || keep_run "'"$5"'"' EXIT
    run_scenario "$1" "$2" /tmp/run
    killed=$(moment /tmp/run killed) || exit 1
    files=$(find "/tmp/run/recordings/$3" -name "*.MP4" 2>/dev/null | sort)
    [[ -n $files ]] || fail "no recording in $3"
    for file in $files; do
        file_loss /tmp/run/dashrec.log "$file" "$killed" "$4"
    done
}

# run_lines RUN CUT STATUS: the bench's lines of one run from its output
# (standard input) and status: "run RUN: cut at CUTs, F plays ..." a file,
# or what went wrong; a run that failed without saying so ends with its
# status and its last line.
run_lines() {
    local output
    output=$(cat)
    sed -n -e "s/^[^ ]*\([FR]\)\.MP4: \(plays .*\)\$/run $1: cut at ${2}s, \1 \2/p" \
        -e "s/^FAIL: /run $1: cut at ${2}s: /p" <<<"$output"
    [[ $3 == 0 ]] || grep -q "^FAIL: " <<<"$output" || echo "run $1: cut at ${2}s: ended with status $3: $(tail -1 <<<"$output")"
}

# figures LABEL NOUN: "power cut, LABEL: N files, NOUN median M s, worst W s,
# least L s" of the losses on standard input, one a line.
figures() {
    sort -g | awk -v label="$1" -v noun="$2" '
        { loss[++n] = $1 }
        END {
            printf "power cut, %s: %d files", label, n
            if (n) {
                median = n % 2 ? loss[(n + 1) / 2] : (loss[n / 2] + loss[n / 2 + 1]) / 2
                printf ", %s median %.2f s, worst %.2f s, least %.2f s", noun, median, loss[n], loss[1]
            }
            print ""
        }'
}

# summary RUNS: from the bench's lines (standard input), the losses of each
# camera, of both, the bounds of the files without a start line, those with
# no time at all and the runs that failed. Fails when a run failed or no
# file was measured.
summary() {
    local lines measured failed
    lines=$(cat)
    measured='^run [0-9]*: cut at [0-9.]*s, '
    losses() { # CAMERAS
        sed -n "s/$measured$1 plays [0-9.]* s of [0-9.]* s, \([-0-9.]*\) s lost\$/\1/p" <<<"$lines"
    }
    losses F | figures front loss
    losses R | figures rear loss
    losses '[FR]' | figures both loss
    sed -n "s/$measured[FR] plays [0-9.]* s, at least \([-0-9.]*\) s lost: .*/\1/p" <<<"$lines" |
        figures "without a start line" "loss at least:"
    echo "power cut, without any time to count from: $(grep -c "$measured[FR] plays [0-9.]* s, no time" <<<"$lines") files"
    failed=$(sed -n 's/^run \([0-9]*\): cut at [0-9.]*s: .*/\1/p' <<<"$lines" | sort -u | wc -l)
    echo "power cut, failed runs: $failed of $1"
    ((failed == 0)) && grep -q "$measured" <<<"$lines"
}

(return 0 2>/dev/null) && return
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
runs=${2:-10}
mode=${3:-normal}
# An Event recording begins the program's pre-record, 5 s, before it is started.
case $mode in
normal) folder=NORMAL pre=0 ;;
event) folder=EVENT pre=5 ;;
*) echo "power_cut.sh: no mode $mode" >&2; exit 2 ;;
esac
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# Outside /tmp, which each sandbox has of its own. Kept when a run failed.
work=$(mktemp -d "$build/power-cut.XXXXXX")
trap 'compgen -G "$work/run-*" > /dev/null && echo "power cut, failed runs kept in $work" || rm -rf "$work"' EXIT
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
    status=0
    "$here/../../../host/sandbox/sandbox.sh" bash -c 'source "$1" && measure_run "${@:2}"' power_cut \
        "$here/power_cut.sh" "$build" "$work/cut.scn" "$folder" "$pre" "$work/run-$run" > "$work/run.txt" 2>&1 || status=$?
    run_lines "$run" "$at" "$status" < "$work/run.txt" | tee -a "$work/losses"
    if [[ -d $work/run-$run ]]; then
        cp "$work/cut.scn" "$work/run.txt" "$work/run-$run/"
    fi
done
summary "$runs" < "$work/losses"
