# Helpers of the integration tests, sourced by each: what a driver checks on
# the card after a run (its folders, its recordings, the card as a whole).
# Each helper fails the test with a message of what it found.
export MTOOLS_SKIP_CHECK=1
INTEGRATION_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
SOURCE_DIR=$(cd "$INTEGRATION_DIR/../.." && pwd)
CARD_SCRIPT=$SOURCE_DIR/host/card/card.sh
# The run's card layout, as cardaudit takes it.
CARD_LAYOUT=(wqhd fhd 30 30 sd mstar)

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# missed_bound WHAT: fails the test as a time bound missed, which a loaded
# machine may make a sound program miss (the one failure a test command may
# run again): its status, BOUND_MISSED_STATUS, says so to the test's end, from
# a subshell too.
BOUND_MISSED_STATUS=3
missed_bound() {
    echo "FAIL: $* (a time bound)" >&2
    exit "$BOUND_MISSED_STATUS"
}

# apart CHECK [ARGS...]: runs CHECK in a subshell, so that a time bound it
# misses ends CHECK alone, whose later checks may rest on it: the miss is
# noted and the test's other checks go on, as a fault one of them finds is
# what must fail the test. A fault ends the test at once. bounds_kept, once
# every check ran, ends the test as a bound missed where one was; CHECK may
# set checks apart in turn.
BOUNDS_MISSED=0
apart() {
    local status
    # Not in a list (`||`), where bash would ignore errexit inside.
    set +e
    (
        set -e
        BOUNDS_MISSED=0
        "$@"
        bounds_kept
    )
    status=$?
    set -e
    noted "$status"
}

# noted STATUS: how a check set apart ended: a time bound missed is noted, a
# fault ends the test.
noted() {
    case $1 in
    0) ;;
    "$BOUND_MISSED_STATUS") BOUNDS_MISSED=$((BOUNDS_MISSED + 1)) ;;
    *) exit "$1" ;;
    esac
}

# miscounted COUNT DUE WHAT: a folder holds COUNT recordings, not the DUE
# it should: a fault. Fewer where a bound was noted (pairs lists no
# recording whose cameras' files were named apart) may be that recording:
# the bound missed.
miscounted() {
    (($1 > $2 || BOUNDS_MISSED == 0)) || missed_bound "$3"
    fail "$3"
}

bounds_kept() {
    ((BOUNDS_MISSED == 0)) || exit "$BOUND_MISSED_STATUS"
}

# insert_card BUILD IMAGE: a fresh card of the run's layout in the slot,
# mounted at /mnt/extsd as the launcher mounts it.
insert_card() {
    "$CARD_SCRIPT" make "$2" 8192
    "$CARD_SCRIPT" attach sd "$2"
    "$1/cardform/cardform" /dev/mmcblk1 wqhd fhd 30 30 sd sd mstar > /tmp/cardform.txt || fail "cardform"
    mkdir -p /mnt/extsd
    mount /dev/mmcblk1p1 /mnt/extsd/
}

# take_free_file FOLDER PREFIX NAME: the oldest free front file of the mounted
# card's FOLDER becomes NAME, no longer hidden, as the file loop takes one
# over; prints its path.
take_free_file() {
    local free path=/mnt/extsd/$1/$3
    free=$(find "/mnt/extsd/$1" -maxdepth 1 -name ".${2}90925-*F.TMP" | sort | head -1)
    [[ -n $free ]] || fail "no free front file in $1"
    mv "$free" "$path"
    python3 -c 'import os, sys; os.setxattr(sys.argv[1], "user.fat.attributes", b"32")' "$path" # archive only
    echo "$path"
}

# card_files IMAGE [PATTERN]: the card's visible files, "FOLDER/NAME" a line.
card_files() {
    "$SOURCE_DIR/host/card/card-files.sh" "$@"
}

# card_folder IMAGE FOLDER: the recordings of one folder ("NORMAL", "PARKING/EVENT").
card_folder() {
    card_files "$1" '*.MP4' | grep "^$2/[^/]*$" || true
}

# check_card BUILD IMAGE: the card after a run is a sound FAT volume (fsck.fat
# -n, nothing but the missing volume label to remark) and the recorder's layout
# ("Verify OK").
check_card() {
    local build=$1 image=$2 report
    "$CARD_SCRIPT" attach sd "$image"
    report=$(fsck.fat -n /dev/mmcblk1p1 2>&1 || true)
    local audit audited=0
    audit=$("$build/cardform/cardaudit" /dev/mmcblk1 "${CARD_LAYOUT[@]}" 2>&1) || audited=$?
    "$CARD_SCRIPT" detach sd
    local unexpected
    unexpected=$(grep -vE "^fsck\.fat |^Label in boot sector is 'DVR', but there is no volume label in root directory\.$|^  Auto-removing label from boot sector\.$|^$|^Leaving filesystem unchanged\.$|: [0-9]+ files, [0-9]+/[0-9]+ clusters$" <<<"$report" || true)
    [[ -z $unexpected && $report == *" files, "* ]] || fail "fsck.fat: $report"
    [[ $audited == 0 ]] && grep -qE "^ *Verify OK *$" <<<"$audit" || fail "cardaudit: $(tail -5 <<<"$audit")"
}

# probe_recording FILE CODEC WIDTHxHEIGHT MIN_SECONDS: an MP4 with that video,
# an audio stream, a subtitle track whose text carries "EXTD" and at least
# that duration.
probe_recording() {
    local file=$1 codec=$2 size=$3 seconds=$4 streams
    streams=$(ffprobe -v error -show_entries stream=codec_type,codec_name,width,height:format=duration \
        -of default=noprint_wrappers=1 "$file") || fail "ffprobe $file"
    grep -qx "codec_name=$codec" <<<"$streams" || fail "$file: no $codec video: $streams"
    grep -qx "width=${size%x*}" <<<"$streams" && grep -qx "height=${size#*x}" <<<"$streams" ||
        fail "$file: not $size: $streams"
    grep -qx "codec_type=audio" <<<"$streams" || fail "$file: no audio: $streams"
    grep -qx "codec_type=subtitle" <<<"$streams" || fail "$file: no subtitle track: $streams"
    local duration
    duration=$(sed -n 's/^duration=//p' <<<"$streams")
    awk -v d="$duration" -v m="$seconds" 'BEGIN { exit !(d + 0 >= m) }' || fail "$file: $duration s, less than $seconds s"
    SUBTITLES[$file]=$(subtitles "$file")
    [[ ${SUBTITLES[$file]} == *EXTD* ]] || fail "$file: the subtitle text carries no EXTD"
}

# subtitles FILE: the text of FILE's subtitle track as SRT, none where it has
# none. probe_recording keeps each file's in SUBTITLES, where later checks of
# the file read it.
declare -gA SUBTITLES=()
subtitles() {
    ffmpeg -v error -i "$1" -map 0:s:0 -f srt - 2>/dev/null || true
}

# check_recordings OUT: every recording of the run is whole to every MP4
# reader (recording_check.py: the box walk, MediaInfo, mkvmerge, ffprobe).
check_recordings() {
    local files report
    files=$(find "$1/recordings" -name '*.MP4' | sort)
    [[ -n $files ]] || fail "no recordings in $1"
    report=$(xargs python3 "$INTEGRATION_DIR/recording_check.py" <<<"$files") ||
        fail "recordings not whole to every reader:"$'\n'"$report"
    echo "recordings whole to the box walk, MediaInfo, mkvmerge and ffprobe: $(wc -l <<<"$files")"
}

# older_under_cover FILE...: the free box past each FILE's recording covers
# an older recording's bytes, not the zeros of a slot never written. One
# walk serves them all: an interpreter's start costs more than a file's walk.
older_under_cover() {
    local report
    report=$(python3 "$INTEGRATION_DIR/boxwalk.py" --covered "$@") || fail "no older recording under every cover: $report"
}

# replay_dir BUILD: the folder of the encoders' replay loops, by a name that
# holds from any folder: the run starts the recorder in the build folder, and
# an encoder that finds no loop encodes one before it gives its first unit,
# which on a busy machine takes minutes.
replay_dir() {
    realpath -m "${DASHREC_SOC_REPLAY_DIR:-$1/soc-replay}"
}

# run_scenario BUILD SCENARIO OUT: one run as the README's command makes it,
# in this sandbox, encoders replaying; its status in RUN_STATUS. The run's
# steps and the scenario's events are printed as they come, each with the
# seconds since the test began, so that a run ended at its time limit shows
# where it stood.
run_scenario() {
    local run line
    RUN_STATUS=0
    DASHREC_SOC_VENC=replay DASHREC_SOC_REPLAY_DIR=$(replay_dir "$1") DASHREC_SHOT_SECONDS=3 \
        "$SOURCE_DIR/host/scripts/run-inside.sh" "$1" "$2" "$3" > "$3.log" 2>&1 &
    run=$!
    while IFS= read -r line; do
        [[ ! $line =~ ^\[(run|boardsim)\]\  ]] || echo "${SECONDS}s $line"
    done < <(tail -n +1 -F --pid="$run" "$3.log" "$3/boardsim.log" 2>/dev/null)
    wait "$run" || RUN_STATUS=$?
}

# phone_asks OUT COMMAND: in the background, once the run's first recording
# began, the WiFi is switched on (as the device's WiFi key posts it on the
# bus), and the phone app connects to the phone link (which listens some 10 s
# later, once the WiFi is up) and sends {COMMAND}; its answer lands in
# OUT.phone, and PHONE_PID is the asker.
phone_asks() {
    local out=$1 command=$2
    (
        until grep -qs "^\[boardsim\] met after" "$out/boardsim.log"; do sleep 0.2; done
        "$SOURCE_DIR/host/scripts/post-message.sh" 348 1011 1
        local tries=0 answer=
        until exec 5<> /dev/tcp/127.0.0.1/8584; do
            ((++tries < 300)) || { echo "no phone link" > "$out.phone"; exit 1; }
            sleep 0.1
        done 2> /dev/null
        printf '{%s}' "$command" >&5
        read -r -d '}' -t 30 answer <&5 || true
        exec 5>&-
        echo "$answer}" > "$out.phone"
    ) &
    PHONE_PID=$!
}

# phone_answer OUT PATTERN: the phone's answer, which must match the extended PATTERN.
phone_answer() {
    wait "$PHONE_PID" || true
    local answer
    answer=$(cat "$1.phone" 2>/dev/null) || fail "the phone was never answered"
    [[ $answer =~ $2 ]] || fail "the phone was answered \"$answer\""
    echo "$answer"
}

# claims_kept OUT: each file the file loop claimed, under the name it was last
# given, is on the card after the run, but one it returned to the pool, whose
# recording's name is not.
claims_kept() {
    local files claims state path
    files=$(card_files "$1/sd.img")
    claims=$(tr -d '\r' < "$1/dashrec.log" |
        sed -n 's%.*\[FileLoop\]\(rename\|returned\), from \(.*\) to \(.*\)$%\1 \2 \3%p' |
        awk '$1 == "rename" { delete named[$2]; named[$3] = "kept" }
             $1 == "returned" { named[$2] = "returned"; delete named[$3] }
             END { for (name in named) print named[name], name }')
    [[ -n $claims ]] || fail "the file loop claimed no file"
    while read -r state path; do
        if [[ $state == kept ]]; then
            grep -qxF "${path#/mnt/extsd/}" <<<"$files" || fail "$path was claimed but is not on the card"
        else
            ! grep -qxF "${path#/mnt/extsd/}" <<<"$files" || fail "$path was returned to the pool but is on the card"
        fi
    done <<<"$claims"
    echo "$(grep -c "^kept " <<<"$claims") claimed files on the card, $(grep -c "^returned " <<<"$claims") returned"
}

# boardsim_log_in_order OUT SCENARIO: the board simulator's log holds what it
# played, each event once and in the scenario's order (by time, then as
# written), and "ready" once: after the events of time 0 and before any later
# one, though the two come from its two streams.
boardsim_log_in_order() {
    local log=$1/boardsim.log played expected
    played=$(sed -n 's/^\[boardsim\] \([0-9.]*m\{0,1\}s .*\)$/\1/p' "$log")
    expected=$(grep -vE '^[[:space:]]*(#|$)' "$2" |
        awk '{ t = $1 ~ /ms$/ ? $1 / 1000 : $1 + 0; printf "%012.3f\t%06d\t%s\n", t, NR, $0 }' | sort | cut -f3-)
    [[ -n $played && ($expected == "$played" || $expected == "$played"$'\n'*) ]] ||
        fail "boardsim.log does not hold the scenario's events once each, in order: $(cat "$log")"
    [[ $(grep -cx "\[boardsim\] ready" "$log") == 1 ]] || fail "boardsim.log does not say ready once: $(cat "$log")"
    ! sed '/^\[boardsim\] ready$/q' "$log" | grep -qE '^\[boardsim\] ([0-9.]*[1-9][0-9.]*m?s |met after)' ||
        fail "boardsim.log says ready after a later event: $(cat "$log")"
}

# ends_quietly LOG END: the program's log has its end, the line that holds
# END ("---------- SYSTEM EXIT ----------"), and from there on no ERROR:
# its end stopped what it started, each once.
ends_quietly() {
    local end
    end=$(tr -d '\r' < "$1" | awk -v end="$2" 'index($0, end) { found = 1 } found')
    [[ -n $end ]] || fail "the program's log has no \"$2\": $(tail -5 "$1")"
    if grep -aq "ERROR" <<<"$end"; then
        fail "errors as the program ended:"$'\n'"$end"
    fi
    echo "the program's end, no ERROR in it:"$'\n'"$(tail -5 <<<"$end")"
}

# log_time LINE: the time stamp of a line of the program's log, in seconds since the epoch.
log_time() {
    local stamp
    stamp=$(sed -n 's/^{\([0-9/]*\)-\([0-9:]*\):\([0-9]*\)}.*/\1 \2.\3/p' <<<"$1" | tr / -)
    [[ -n $stamp ]] || fail "no time stamp in: $1"
    date -d "$stamp" +%s.%N
}

# named_at LOG FILE: when the program named FILE as a recording, by its log.
named_at() {
    local line
    # grep reads the whole log: stopping at the first match could leave tr
    # writing to a closed pipe, and under pipefail a name found reads as missing.
    line=$(tr -d '\r' < "$1" | grep "\[CallbackRecordFile\].*/$(basename "$2")\$") || fail "$2 is not in the log"
    log_time "${line%%$'\n'*}"
}

# recording_start LOG FILE: when the first picture of FILE was taken, on the
# machine's clock: the engine says, as the file is named. Not the program's
# line of the naming less how far back the engine says the picture lies: that
# line comes before the naming ends, the engine's after. Fails without the
# engine's line (a kill takes the log's last lines with it).
recording_start() {
    local at
    at=$(tr -d '\r' < "$1" | sed -n "s|.* NewFilename()\.\.\. .*/$(basename "$2") begins -\{0,1\}[0-9]* ms back, at \([0-9]*\.[0-9]*\)\$|\1|p" | head -1)
    [[ -n $at ]] || fail "the engine never said when $2 begins"
    awk -v a="$at" 'BEGIN { printf "%.3f\n", a }'
}

# name_time NAME: the time a recording's name carries ("NORM261210-172610",
# with or without "F.MP4"), in seconds since the epoch: when the program
# named it, by its clock.
name_time() {
    local stamp
    stamp=$(basename "$1" | sed -n 's/^[A-Z]*\(..\)\(..\)\(..\)-\(..\)\(..\)\(..\)\([FR]\.MP4\)\{0,1\}$/20\1-\2-\3 \4:\5:\6/p')
    [[ -n $stamp ]] || fail "no time in the name $1"
    date -d "$stamp" +%s
}

# played_seconds FILE: how long its video plays, from its first picture to
# the end of its last, wherever the movie's other tracks begin.
played_seconds() {
    ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,duration_time -of csv=p=0 "$1" |
        awk -F, 'NR == 1 || $1 < first { first = $1 } $1 + $2 > end { end = $1 + $2 } END { printf "%.3f\n", end - first }'
}

# moment OUT WHAT: when boardsim did WHAT ("killed", "card left the slot"), in seconds since the epoch.
moment() {
    local at
    at=$(sed -n "s/^\[boardsim\] $2.* at \([0-9.]*\)\$/\1/p" "$1/boardsim.log" | head -1)
    [[ -n $at ]] || fail "boardsim never logged \"$2\": $(cat "$1/boardsim.log")"
    echo "$at"
}

# plays_until OUT FILE END: FILE's video plays up to at most LOSS_SECONDS
# before END (seconds since the epoch), counted from its first picture.
plays_until() {
    local start played recorded
    start=$(recording_start "$1/dashrec.log" "$2")
    played=$(played_seconds "$2")
    recorded=$(awk -v s="$start" -v e="$3" 'BEGIN { printf "%.3f", e - s }')
    echo "$(basename "$2"): plays $played s of $recorded s, $(awk -v r="$recorded" -v p="$played" 'BEGIN { printf "%.3f", r - p }') s lost"
    awk -v r="$recorded" -v p="$played" -v l="${LOSS_SECONDS:-2.5}" 'BEGIN { exit !(p >= r - l) }' ||
        missed_bound "$2 plays $played s of the $recorded s it recorded"
}

# pairs OUT FOLDER PREFIX: the stamps ("261210-172610") of FOLDER's recordings, one
# a line, each with a front and a rear file named PREFIX<stamp>F/R.MP4. A
# file without the other camera's is a fault, but for one whose other file
# is named a little apart (unpaired): that pair is left out, the listing read
# to its end, and the bound missed ends it.
pairs() {
    local files stamp
    files=$(card_folder "$1/sd.img" "$2")
    for stamp in $(sed -n "s|^$2/$3\([0-9]\{6\}-[0-9]\{6\}\)[FR]\.MP4\$|\1|p" <<<"$files" | sort -u); do
        if grep -qx "$2/$3${stamp}F.MP4" <<<"$files" && grep -qx "$2/$3${stamp}R.MP4" <<<"$files"; then
            echo "$stamp"
        else
            apart unpaired "$2/$3" "$stamp" "$files"
        fi
    done
    [[ -z $files ]] || ! grep -vE "^$2/$3[0-9]{6}-[0-9]{6}[FR]\.MP4\$" <<<"$files" ||
        fail "$2 holds files not named $3<date>-<time>F/R.MP4"
    bounds_kept
}

# unpaired FOLDER/PREFIX STAMP FILES: STAMP's file of one camera has none of
# the other's. Where the other camera's file of that recording is there,
# named up to half a minute later, a machine too busy to start both cameras'
# files within the pairing window named them apart: a time bound missed. A
# file missing is a fault.
unpaired() {
    local lone other at
    lone=$(grep -x "$1$2[FR]\.MP4" <<<"$3")
    [[ $lone == *F.MP4 ]] && other=R || other=F
    at=$(name_time "$lone")
    while read -r file; do
        grep -qx "${file%?.MP4}$([[ $other == R ]] && echo F || echo R).MP4" <<<"$3" && continue
        awk -v a="$at" -v b="$(name_time "$file")" 'BEGIN { exit !(b - a >= -30 && b - a <= 30) }' &&
            missed_bound "$1$2 has no front and rear pair: its other camera's file is $file: $3"
    done < <(grep "^$1[0-9-]*$other\.MP4\$" <<<"$3")
    fail "$1$2 has no front and rear pair: $3"
}

# probe_pair OUT FOLDER NAME_WITHOUT_F_R MIN_SECONDS: both cameras' recordings
# of one stamp.
probe_pair() {
    probe_recording "$1/recordings/$2/${3}F.MP4" hevc 2560x1440 "$4"
    probe_recording "$1/recordings/$2/${3}R.MP4" hevc 1920x1080 "$4"
}

# named_in_time OUT FOLDER NAME_WITHOUT_F_R: both cameras' recordings of one
# stamp, the stamp the time the program named the first of them (the other
# takes its stamp when named within the pairing window).
named_in_time() {
    local stamped front_named rear_named named
    stamped=$(name_time "$3")
    front_named=$(named_at "$1/dashrec.log" "$1/recordings/$2/${3}F.MP4")
    rear_named=$(named_at "$1/dashrec.log" "$1/recordings/$2/${3}R.MP4")
    named=$(awk -v f="$front_named" -v r="$rear_named" 'BEGIN { printf "%.6f", (f < r ? f : r) }')
    # The first fix may set the clock (the receiver's UTC to the device's
    # local time) between the naming and its log line: whole hours apart.
    awk -v a="$stamped" -v b="$named" 'BEGIN {
            for (h = -14; h <= 14; h++) { d = b - a - h * 3600; if (d >= 0 && d < 2) exit 0 }
            exit 1 }' ||
        missed_bound "$3 is not named by the time it started ($(date -d "@$named"))"
}

# shock_seconds FILE: how far into FILE the first sample with an acceleration
# lies, by its subtitles: a cue's samples share its second evenly.
shock_seconds() {
    local text
    if [[ -v SUBTITLES[$1] ]]; then text=${SUBTITLES[$1]}; else text=$(subtitles "$1"); fi
    awk 'BEGIN { RS = "" }
        match($0, /[0-9]+:[0-9]+:[0-9]+,[0-9]+ --> [^\n]*\n/) {
            split(substr($0, RSTART, index(substr($0, RSTART), " ") - 1), at, ":")
            sub(",", ".", at[3])
            samples = substr($0, RSTART + RLENGTH)
            n = 0
            while (match(samples, /EXTD\/[^,<]*/)) {
                found[++n] = substr(samples, RSTART, RLENGTH)
                samples = substr(samples, RSTART + RLENGTH)
            }
            for (i = 1; i <= n; i++)
                if (found[i] !~ /\/00\/00\/00$/) {
                    printf "%.2f\n", at[1] * 3600 + at[2] * 60 + at[3] + (i - 1) / n
                    shock = 1
                    exit
                }
        }
        END { exit !shock }' <<<"$text"
}
