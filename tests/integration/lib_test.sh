#!/usr/bin/env bash
# lib_test.sh: the recording check of lib.sh on files made by ffmpeg: it takes
# one with the streams of a recording and refuses each that lacks one; the
# board simulator's log check on logs written here; where a run finds the
# encoders' replay loops.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
work=$(mktemp -d "${DASHREC_BINARY_DIR:-/tmp}/libtest.XXXXXX")
trap 'rm -rf "$work"' EXIT

printf '1\n00:00:00,000 --> 00:00:01,000\nEXTD 12:00:00 N37.5665 E126.9780 60\n\n2\n00:00:01,000 --> 00:00:02,000\nEXTD 12:00:01 N37.5666 E126.9780 60\n' > "$work/gps.srt"
make() { # name subtitle-file video-codec
    local subtitle=(-i "$2" -map 2:0 -c:s mov_text)
    [[ -n $2 ]] || subtitle=()
    ffmpeg -v error -y -f lavfi -i testsrc2=size=320x180:rate=30 -f lavfi -i sine=frequency=440:sample_rate=8000 \
        "${subtitle[@]:0:2}" -map 0:v -map 1:a "${subtitle[@]:2}" -t 2 -c:v "$3" -c:a pcm_s16le -ac 1 \
        -f mov "$work/$1.MP4" 2> "$work/$1.log" || fail "ffmpeg $1: $(cat "$work/$1.log")"
}
make good "$work/gps.srt" libx265
make no_subtitle "" libx265
make h264 "$work/gps.srt" libx264

probe_recording "$work/good.MP4" hevc 320x180 1.9
refused() { # what ... : the check must fail
    local what=$1
    shift
    if (probe_recording "$@") 2>/dev/null; then
        fail "probe_recording took $what"
    fi
}
refused "another size" "$work/good.MP4" hevc 1920x1080 1
refused "a short file" "$work/good.MP4" hevc 320x180 5
refused "another codec" "$work/h264.MP4" hevc 320x180 1
refused "a file without subtitles" "$work/no_subtitle.MP4" hevc 320x180 1
echo "probe_recording checks out"

# Where the first sample with an acceleration lies: a cue's samples share its
# second; the same from the text probe_recording kept as from the file.
printf '1\n00:00:00,000 --> 00:00:01,000\n%s\n\n2\n00:00:01,000 --> 00:00:02,000\n%s\n' \
    "EXTD/1/37.5/126.9/60/00/00/00,EXTD/1/37.5/126.9/60/00/00/00," \
    "EXTD/1/37.5/126.9/60/00/00/00,EXTD/1/37.5/126.9/60/00/00/00,EXTD/1/37.5/126.9/60/00/00/00,EXTD/1/37.5/126.9/60/05/00/FF," \
    > "$work/shock.srt"
ffmpeg -v error -y -i "$work/good.MP4" -i "$work/shock.srt" -map 0:v -map 0:a -map 1:0 -c:v copy -c:a copy -c:s mov_text \
    -f mov "$work/shock.MP4" 2> "$work/shock.log" || fail "ffmpeg shock: $(cat "$work/shock.log")"
[[ $(shock_seconds "$work/shock.MP4") == 1.75 ]] || fail "shock_seconds gave $(shock_seconds "$work/shock.MP4")"
probe_recording "$work/shock.MP4" hevc 320x180 1.9
[[ -n ${SUBTITLES[$work/shock.MP4]} && $(shock_seconds "$work/shock.MP4") == 1.75 ]] ||
    fail "shock_seconds gave $(shock_seconds "$work/shock.MP4") from the text probe_recording kept"
if shock=$(shock_seconds "$work/good.MP4"); then
    fail "shock_seconds found a shock at $shock in a file without one"
fi
echo "shock_seconds checks out"

# The board simulator's log: its events once each and in the scenario's order
# (by time, then as written), "ready" once, before anything timed after 0.
printf '# a comment\n0s storage sd\n0s acc on 12.4V\n1s await recording\n7s shock 2.5g\n500ms temp 30C\n' > "$work/run.scn"
mkdir -p "$work/run"
board_log() { # lines...
    printf '%s\n' "$@" > "$work/run/boardsim.log"
}
board_log "[boardsim] 0s storage sd" "[Pref]Save 204 bytes" "[boardsim] 0s acc on 12.4V" "[boardsim] ready" \
    "[boardsim] 500ms temp 30C" "[boardsim] 1s await recording" "[boardsim] met after 3.0 s"
boardsim_log_in_order "$work/run" "$work/run.scn"
refused_log() { # what lines...
    local what=$1
    shift
    board_log "$@"
    if (boardsim_log_in_order "$work/run" "$work/run.scn") 2>/dev/null; then
        fail "boardsim_log_in_order took $what"
    fi
}
refused_log "a line twice" "[boardsim] 0s storage sd" "[boardsim] 0s storage sd" "[boardsim] ready"
refused_log "events out of order" "[boardsim] 0s acc on 12.4V" "[boardsim] 0s storage sd" "[boardsim] ready"
refused_log "no ready" "[boardsim] 0s storage sd" "[boardsim] 0s acc on 12.4V"
refused_log "ready after a later event" "[boardsim] 0s storage sd" "[boardsim] 0s acc on 12.4V" \
    "[boardsim] 500ms temp 30C" "[boardsim] ready"
refused_log "a line cut by another" "[boardsim] 0s storage sd" "[boardsim] 0s acc[boardsim] ready"
echo "boardsim_log_in_order checks out"
# The recording check on a slot: the recording, then what an older, longer
# one left; and the same slot with a free box over that tail.
mkdir -p "$work/slot/recordings" "$work/covered/recordings"
slot=$work/slot/recordings/good.MP4
cp "$work/good.MP4" "$slot"
head -c 200000 /dev/urandom >> "$slot"
python3 - "$slot" "$work/covered/recordings/good.MP4" <<'EOF'
import os, struct, sys
data = open(sys.argv[1], "rb").read()
end = os.path.getsize(sys.argv[1]) - 200000
open(sys.argv[2], "wb").write(data[:end] + struct.pack(">I4s", 200000, b"free") + data[end + 8:])
EOF
check_recordings "$work/covered"
report=$( (check_recordings "$work/slot") 2>&1) && fail "check_recordings took an uncovered slot"
for peer in "box walk" "MediaInfo: the file is truncated"; do
    grep -qF "$slot: $peer" <<<"$report" || fail "no \"$peer\" for the uncovered slot: $report"
done
echo "check_recordings checks out"
# The free box past a recording covers what an older one left, for each of
# the files named: a slot without the box, or with zeros under it, fails.
covered=$work/covered/recordings/good.MP4
zeros=$work/zeros.MP4
cp "$work/good.MP4" "$zeros"
python3 -c 'import struct, sys; open(sys.argv[1], "ab").write(struct.pack(">I4s", 200000, b"free") + bytes(199992))' "$zeros"
older_under_cover "$covered" "$covered"
for uncovered in "$slot" "$zeros" "$work/good.MP4"; do
    if (older_under_cover "$covered" "$uncovered") > /dev/null 2>&1; then
        fail "older_under_cover took $uncovered"
    fi
done
echo "older_under_cover checks out"

# When a recording began, from the program's log: the engine's time of its
# first picture, not the naming less how far back that picture lies (the
# naming's end, which a busy card may hold, comes between the two lines). A
# log that the kill cut short of that line gives no time, not one near the
# epoch's start.
file=/mnt/extsd/EVENT/EVEN261213-051252F.MP4
first=$(date -d "2026-12-13 05:12:46" +%s)
named="{2026/12/13-05:12:52:758000}[CallbackRecordFile][0]$file"
begins=" 35347 NewFilename()... Front_Event $file begins 6590 ms back, at $first.893412"
printf '%s\r\n' "$named" "$begins" > "$work/dashrec.log"
start=$(recording_start "$work/dashrec.log" "$file")
[[ $start == "$first.893" ]] || fail "recording_start gave $start"
printf '%s\r\n' "$named" > "$work/dashrec.log"
if start=$( (recording_start "$work/dashrec.log" "$file") 2>/dev/null); then
    fail "recording_start gave $start from the log of the naming alone"
fi
[[ $(name_time "$file") == $(date -d "2026-12-13 05:12:52" +%s) && $(name_time EVEN261213-051252) == $(name_time "$file") ]] ||
    fail "name_time gave $(name_time "$file")"
echo "recording_start and name_time check out"

# How long a recording plays: its video's own length, though its sound began
# before its first picture.
ffmpeg -v error -y -f lavfi -i testsrc2=size=320x180:rate=30:duration=2 \
    -f lavfi -i sine=frequency=440:sample_rate=8000:duration=2.5 -map 0:v -map 1:a -filter:v "setpts=PTS+0.5/TB" \
    -c:v libx265 -x265-params log-level=none -c:a pcm_s16le -f mov "$work/late.MP4" 2> "$work/late.log" ||
    fail "ffmpeg late: $(cat "$work/late.log")"
[[ $(played_seconds "$work/late.MP4") == 2.000 ]] || fail "played_seconds gave $(played_seconds "$work/late.MP4")"
echo "played_seconds checks out"

# The program's end: an ERROR before its end line is not the end's; a log
# without the end it should have has not ended so.
exit_line="{2026/12/13-23:03:48:344023}---------- SYSTEM EXIT ----------"
error_line=$'\e[0;32;31m ERROR! [FUN]DestroyVideoOut [LINE]115  Do mpp_comm_vo_chn_destroy fail!\e[0m'
end="---------- SYSTEM EXIT ----------"
printf '%s\n' "$error_line" "$exit_line" " BmSlotTail: done" > "$work/quiet.log"
ends_quietly "$work/quiet.log" "$end" > /dev/null
printf '%s\n' "$exit_line" "$error_line" > "$work/loud.log"
printf '%s\n' "$error_line" " BmSlotTail: done" > "$work/unended.log"
for log in loud unended; do
    if (ends_quietly "$work/$log.log" "$end") > /dev/null 2>&1; then
        fail "ends_quietly took the $log log"
    fi
done
echo "ends_quietly checks out"

# A recording's file of one camera without the other's: the other's named a
# few seconds apart is a time bound missed (status 3), one missing a fault.
unpaired_status() { # files...
    local listing
    listing=$(printf '%s\n' "$@")
    (card_folder() { echo "$listing"; }; pairs out EVENT EVEN) > /dev/null 2>&1 && echo 0 || echo $?
}
for row in "124630F 124636R|3" "124630F 125236R|1" "124630F|1" "124630F 124630R|0" \
    "124630F 124636R 124700F 124700R|3" "124630F 124636R 124700F 124700R 124800F|1"; do
    files=() && for stamp in ${row%|*}; do files+=("EVENT/EVEN261214-$stamp.MP4"); done
    [[ $(unpaired_status "${files[@]}") == "${row#*|}" ]] || fail "pairs of ${row%|*} ended with $(unpaired_status "${files[@]}")"
done
echo "pairs checks out"

# A name found early in a log longer than a pipe holds is found: the log's
# reader must not be left writing into a pipe that the search has closed.
{
    printf '{2026/12/14-12:46:30:250000}[CallbackRecordFile][0]/mnt/extsd/EVENT/EVEN261214-124630F.MP4\r\n'
    for ((i = 0; i < 4000; i++)); do printf '{2026/12/14-12:46:31:000000}[FileLoop]a line of the drive after it\r\n'; done
} > "$work/long.log"
named=$(named_at "$work/long.log" "EVENT/EVEN261214-124630F.MP4")
[[ $(date -d @"${named%.*}" +%H%M%S) == 124630 ]] ||
    fail "named_at read $named from a long log"
echo "named_at checks out"

# A time bound missed ends the checks that rest on it, not the test: a fault
# found after it fails the test as one, and the test ends as a bound missed
# only once every check ran. Each case is a test of its own: its status,
# and what it must (+) and must not (-) print.
lib=$INTEGRATION_DIR/lib.sh
while IFS='|' read -r script status printed; do
    got=0
    output=$(bash -c "set -euo pipefail; source '$lib'; $script" 2>&1) || got=$?
    [[ $got == "$status" ]] || fail "\"$script\" ended with $got, not $status: $output"
    for line in $printed; do
        if [[ $line == +* && $output != *"${line#+}"* ]] || [[ $line == -* && $output == *"${line#-}"* ]]; then
            fail "\"$script\" printed, against $line: $output"
        fi
    done
done <<'CASES'
apart missed_bound late; echo checked; bounds_kept|3|+checked
apart missed_bound late; fail broken|1|+broken
apart missed_bound late; apart fail broken; echo unreached|1|+broken -unreached
group() { missed_bound late; echo rested; }; apart group; echo checked; bounds_kept|3|+checked -rested
group() { apart missed_bound late; echo checked; }; apart group; echo after; bounds_kept|3|+checked +after
group() { false; echo unreached; }; apart group; echo unreached|1|-unreached
apart sh -c 'kill -SEGV $$'; echo unreached|139|-unreached
apart true; bounds_kept; echo checked|0|+checked
group() { x=$(missed_bound late) && :; noted $?; echo checked; }; apart group; echo after; bounds_kept|3|+checked +after
group() { x=$(fail broken) && :; noted $?; echo unreached; }; apart group|1|+broken -unreached
miscounted 0 1 "not one"|1|+not
apart missed_bound late; miscounted 0 1 "not one"|3|+not
apart missed_bound late; miscounted 2 1 "not one"|1|+not
CASES
echo "apart and bounds_kept check out"

# A run started with the build folder named from elsewhere finds the replay
# loops kept in it: the run starts the recorder in the build folder, where a
# relative name no longer leads to them.
mkdir -p "$work/build/soc-replay" "$work/source/host/scripts" "$work/out/run"
printf '#!/usr/bin/env bash\ncd "$1" && realpath -e "$DASHREC_SOC_REPLAY_DIR" > "$3/replay_dir"\n' \
    > "$work/source/host/scripts/run-inside.sh"
chmod +x "$work/source/host/scripts/run-inside.sh"
(
    unset DASHREC_SOC_REPLAY_DIR
    cd "$work"
    SOURCE_DIR=$work/source
    run_scenario build none "$work/out/run"
)
[[ $(cat "$work/out/run/replay_dir" 2>/dev/null) == "$work/build/soc-replay" ]] ||
    fail "the run does not find the replay loops kept in its build folder"
echo "run_scenario hands the run its replay loops"
