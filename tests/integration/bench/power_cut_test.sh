#!/usr/bin/env bash
# power_cut_test.sh: the power-cut bench's reading of its runs, on a file made
# by ffmpeg and logs and outputs written here. A file whose start the kill took
# from the log still counts by what it plays, from at least its pre-record
# before its naming; one that nothing dates is said to be so, never counted
# from the epoch's start; a run that ended badly without a word failed; the
# figures give each kind its own line and count.
set -euo pipefail
source "$(dirname "$0")/power_cut.sh"
work=$(mktemp -d "${DASHREC_BINARY_DIR:-/tmp}/powercuttest.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
expect() { # what got wanted
    [[ $2 == "$3" ]] && return
    printf 'FAIL: %s\n  got:    %s\n  wanted: %s\n' "$1" "${2//$'\n'/$'\n          '}" "${3//$'\n'/$'\n          '}" >&2
    failures=$((failures + 1))
}

# A recording that plays 2 s, killed 4 s after the program named it.
ffmpeg -v error -f lavfi -i testsrc2=size=64x64:rate=30 -t 2 -c:v libx264 "$work/clip.mp4"
killed=$(date -d "2026-12-13 05:12:56.758" +%s.%N)
named() { # FOLDER/NAME: the program's log line on naming it
    echo "{2026/12/13-05:12:52:758000}[CallbackRecordFile][0]/mnt/extsd/$1"
}
# name | its log (the engine's line on its first picture, or that lost) | pre-record | what the bench says of it
while IFS='|' read -r name log pre wanted; do
    cp "$work/clip.mp4" "$work/$name"
    printf '%s\r\n' "$log" > "$work/dashrec.log"
    expect "file_loss $name, log \"$log\"" "$(file_loss "$work/dashrec.log" "$work/$name" "$killed" "$pre")" "$wanted"
done <<EOF_CASES
NORM261213-051252F.MP4|$(named NORMAL/NORM261213-051252F.MP4)|0|NORM261213-051252F.MP4: plays 2.000 s, at least 2.000 s lost: its start is not in the log
NORM261213-051252R.MP4||0|NORM261213-051252R.MP4: plays 2.000 s, at least 1.758 s lost: its start is not in the log
EVEN261213-051252F.MP4|$(named EVENT/EVEN261213-051252F.MP4)|5|EVEN261213-051252F.MP4: plays 2.000 s, at least 7.000 s lost: its start is not in the log
NORM261213-051255F.MP4|{2026/12/13-05:12:55:758000}[CallbackRecordFile][0]/mnt/extsd/NORMAL/NORM261213-051255F.MP4|0|NORM261213-051255F.MP4: plays 2.000 s, at least 0.000 s lost: its start is not in the log
NORM261399-051252F.MP4||0|NORM261399-051252F.MP4: plays 2.000 s, no time to count its loss from
EVEN261213-051253F.MP4| 35347 NewFilename()... Front_Event /mnt/extsd/EVENT/EVEN261213-051253F.MP4 begins 6590 ms back, at $(date -d "2026-12-13 05:12:53" +%s).758000|5|EVEN261213-051253F.MP4: plays 2.000 s of 3.000 s, 1.000 s lost
EOF_CASES

# status | the sandboxed run's output | the bench's lines of run 2, cut 9.5 s in
while IFS='|' read -r status output wanted; do
    expect "run_lines, status $status, output \"$output\"" "$(run_lines 2 9.5 "$status" <<<"$output")" "$wanted"
done <<'EOF_CASES'
0|NORM261399-051252F.MP4: plays 2.000 s, no time to count its loss from|run 2: cut at 9.5s, F plays 2.000 s, no time to count its loss from
137|Killed|run 2: cut at 9.5s: ended with status 137: Killed
EOF_CASES

lines='run 1: cut at 10.0s, F plays 9.000 s of 10.000 s, 1.000 s lost
run 1: cut at 10.0s, R plays 9.500 s of 10.000 s, 0.500 s lost
run 2: cut at 20.0s, F plays 18.000 s of 20.000 s, 2.000 s lost
run 2: cut at 20.0s, R plays 18.000 s, at least 1.500 s lost: its start is not in the log
run 3: cut at 30.0s, F plays 25.000 s, at least 0.700 s lost: its start is not in the log
run 3: cut at 30.0s, R plays 25.000 s, no time to count its loss from
run 4: cut at 40.0s: no recording in NORMAL
run 5: cut at 50.0s: ended with status 137: Killed'
status=0
figures=$(summary 5 <<<"$lines") || status=$?
expect "summary" "$figures (status $status)" "power cut, front: 2 files, loss median 1.50 s, worst 2.00 s, least 1.00 s
power cut, rear: 1 files, loss median 0.50 s, worst 0.50 s, least 0.50 s
power cut, both: 3 files, loss median 1.00 s, worst 2.00 s, least 0.50 s
power cut, without a start line: 2 files, loss at least: median 1.10 s, worst 1.50 s, least 0.70 s
power cut, without any time to count from: 1 files
power cut, failed runs: 2 of 5 (status 1)"
((failures == 0)) || exit 1
echo "the power-cut bench's reading checks out"
