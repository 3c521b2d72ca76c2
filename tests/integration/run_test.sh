#!/usr/bin/env bash
# run_test.sh BUILD NAME: the recorder run end to end on scenarios/NAME.scn,
# as the README's command runs it, then what a driver would check: the card
# is sound and still the recorder's layout and holds every file the recorder
# claimed, the program ended as it should, its log is on the card and the
# LCD was captured. On the drive, the phone asks for the card's free space.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
build=$1
name=$2
# The run's output goes where a failed run leaves it, as the run goes: a run
# killed at its time limit has no end to keep it at. A passed run's goes.
kept=$build/Testing/Temporary/run_$name
out=$kept/run
rm -rf "$kept"
mkdir -p "$kept"
echo "the run's log and card go to $kept, kept unless it passes"
# How the test ends tells host/scripts/test.sh what failed it, which runs
# again only a time bound missed: a crash ends it on the crash's signal, a
# failed check of another kind is marked a fault.
ended() { # STATUS
    (($1 != 0)) || { rm -rf "$kept"; return 0; }
    (($1 <= 128)) || crashed "$(($1 - 128))"
    echo "FAIL: the run's log and card are kept in $kept" >&2
    (($1 == BOUND_MISSED_STATUS)) || echo "FAULT: the run failed a check that is no time bound" >&2
}
trap 'ended $?' EXIT
# crashed SIGNAL: ends this test on SIGNAL, the end of whatever crashed in it.
crashed() {
    echo "FAIL: the run's log and card are kept in $kept" >&2
    trap - EXIT
    ulimit -c 0
    kill -s "$(kill -l "$1")" $$
}
# A power-down takes the recorder some 17 s: runs that end by themselves get that long.
case $name in
drive | ignition_off | shocks | card_hang) export DASHREC_RUN_GRACE=25 ;;
card_swap) export DASHREC_RUN_GRACE=12 ;; # recording again after the card is back
*) export DASHREC_RUN_GRACE=4 ;;
esac
# Cards recorded on before: the loop takes over slots that held longer recordings.
case $name in
drive | power_cut | card_hang) export DASHREC_CARD_USED=1 ;;
esac
if [[ $name == speedcam ]]; then
    # The scenario's camera in the database that ships; a copy on the eMMC
    # cut short after its header, as a card pulled mid-copy once left one.
    make_db=$build/tests/speedcam/make_speedcam_db
    mkdir -p /app/kvo /data/app
    "$make_db" /app/kvo/sc_cam.idb RUN-SHIPPED 37.5659 126.9780 0 100
    "$make_db" /data/app/sc_cam.idb RUN-EMMC 37.5659 126.9780 0 100
    truncate -s 20 /data/app/sc_cam.idb
fi
# While the car drives, the phone asks for the card's free space: the card is
# mounted a second time, at "/tmp/sd", and unmounted by its device.
[[ $name != drive ]] || phone_asks "$out" sd_free_space
run_scenario "$build" "$INTEGRATION_DIR/scenarios/$name.scn" "$out"
echo "run status $RUN_STATUS; its output: $(tail -3 "$out.log")"
# The programs' sanitizer reports, shown in this test's output (which fails
# it), before any check that their faults may fail.
! grep -E -A40 -f "$SOURCE_DIR/cmake/sanitizer-reports.txt" "$out"/*.log || fail "a sanitizer reported"
# So are its failed assertions, and a crash (a signal that no scenario sends:
# the power cut's is SIGKILL), whether the program ended on it or its crash
# handler ended the program, ends this test on that signal.
! grep -F "_ASSERT[" "$out"/*.log || fail "the program's assertion failed"
signal=$(sed -n 's/^signal \([0-9]*\) (.*/\1/p' "$out/dashrec.log" | head -1)
if [[ -n $signal ]] || ((RUN_STATUS > 128 && RUN_STATUS != 137)); then
    signal=${signal:-$((RUN_STATUS - 128))}
    echo "FAIL: dashrec crashed on SIG$(kill -l "$signal"): $(tail -5 "$out/dashrec.log")" >&2
    crashed "$signal"
fi
boardsim_log_in_order "$out" "$INTEGRATION_DIR/scenarios/$name.scn"
# The end each run has; a killed program has none.
case $name in
drive | ignition_off | shocks | card_hang) ends_quietly "$out/dashrec.log" "---------- SYSTEM SHUTDOWN ----------" ;;
card_swap) ends_quietly "$out/dashrec.log" "---------- SYSTEM EXIT ----------" ;;
esac

# The card log as text: the ring's bytes with the log's substitution undone.
card_log_text() {
    python3 -c '
import sys
data = open(sys.argv[1], "rb").read()
sys.stdout.write(bytes(((b - 91) * 23) & 0xFF for b in data if b).decode("latin-1"))
' "$out/card-log/HISTORY.DM1"
}

expect_log() { # card-log-text line...
    local text=$1 line
    shift
    for line in "$@"; do
        grep -qF "$line" <<<"$text" || fail "the card log has no \"$line\""
    done
}

expect_screenshots() {
    local shot
    shot=$(find "$out/screenshots" -name '*.png' | sort | head -1)
    [[ -n $shot ]] || fail "no screenshot"
    [[ $(ffprobe -v error -show_entries stream=width,height -of csv=p=0 "$shot") == "480,320" ]] ||
        fail "$shot is not the 480 x 320 LCD"
}

# The recorder powered itself down: it asked the MCU three times to cut the
# supply, left the launcher its marker and ended by itself.
expect_shutdown() {
    [[ $RUN_STATUS == 0 ]] || fail "dashrec ended with $RUN_STATUS"
    [[ -e /tmp/shutdown ]] || fail "no power-off marker for the launcher"
    grep -qx "START 0 0" "$out/mcu.log" || fail "the MCU link never started: $(cat "$out/mcu.log")"
    [[ $(grep -cx "POWER_OFF 0 0" "$out/mcu.log") == 3 ]] || fail "not three power-off commands: $(cat "$out/mcu.log")"
    grep -q -- "---------- SYSTEM SHUTDOWN ----------" "$out/dashrec.log" || fail "no shutdown sequence"
    ! grep -q "^\[run\] asking dashrec to end" "$out.log" || fail "dashrec did not end by itself"
}

# Each group of checks that rest on one listing of recordings is set apart
# (lib.sh): a time bound one misses leaves the others' faults to be found.
# Within a group the faults are sought first.
case $name in
drive)
    # Recording on the road, an event at the shock, parked, a passer-by, the road again, the supply cut.
    expect_shutdown
    phone_answer "$out" '^\{sd_free_space,-?[0-9]+\}$'
    last_mount() { grep -nx "mount /dev/mmcblk1p1 $1" "$DASHREC_HOST_DIR/shims.log" | tail -1 | cut -d: -f1; }
    query=$(last_mount /tmp/sd)
    recorder=$(last_mount /mnt/extsd/)
    ((${query:-0} > ${recorder:-0})) ||
        fail "the phone's query did not mount the recording card at /tmp/sd: $(cat "$DASHREC_HOST_DIR/shims.log")"
    expect_log "$(card_log_text)" "DVR starts" "Send Event Message" "ACC off, parking mode" "Battery+ Down"
    expect_screenshots
    # The first recording of each folder took over a slot that held a longer one.
    older_under_cover_pair() { # FOLDER NAME_WITHOUT_F_R
        older_under_cover "$out/recordings/$1/${2}F.MP4" "$out/recordings/$1/${2}R.MP4"
    }
    drive_normal() {
        local normal
        normal=$(pairs "$out" NORMAL NORM) || noted $?
        (($(wc -l <<<"$normal") >= 2)) || miscounted "$(grep -c . <<<"$normal")" 2 "no NORMAL recording after the ignition came back: $normal"
        probe_pair "$out" NORMAL "NORM$(head -1 <<<"$normal")" 5
        older_under_cover_pair NORMAL "NORM$(head -1 <<<"$normal")"
        named_in_time "$out" NORMAL "NORM$(head -1 <<<"$normal")"
    }
    drive_event() {
        local event shock
        event=$(pairs "$out" EVENT EVEN) || noted $?
        [[ -n $event && $(wc -l <<<"$event") == 1 ]] || miscounted "$(grep -c . <<<"$event")" 1 "not one EVENT recording: $event"
        probe_pair "$out" EVENT "EVEN$event" 10
        older_under_cover_pair EVENT "EVEN$event"
        shock=$(shock_seconds "$out/recordings/EVENT/EVEN${event}F.MP4") || fail "the event recording shows no shock"
        # What the camera saw before the shock is in the event recording.
        awk -v s="$shock" 'BEGIN { exit !(s >= 1) }' || fail "the event recording starts $shock s before the shock"
        named_in_time "$out" EVENT "EVEN$event"
    }
    drive_parking() {
        local parking
        parking=$(pairs "$out" PARKING PARK) || noted $?
        [[ -n $parking && $(wc -l <<<"$parking") == 1 ]] || miscounted "$(grep -c . <<<"$parking")" 1 "not one PARKING recording: $parking"
        probe_pair "$out" PARKING "PARK$parking" 3
        older_under_cover_pair PARKING "PARK$parking"
        named_in_time "$out" PARKING "PARK$parking"
    }
    apart drive_normal
    apart drive_event
    apart drive_parking
    ;;
shocks)
    # An event of both cameras for every shock, and the loop's minute-long
    # files of both cameras one after another up to the supply cut: no
    # camera's recording stalled along the way.
    expect_shutdown
    shocks=$(grep -c "^[0-9.]*s shock " "$INTEGRATION_DIR/scenarios/$name.scn")
    shock_events() {
        local event stamp
        event=$(pairs "$out" EVENT EVEN) || noted $?
        [[ -n $event && $(wc -l <<<"$event") == "$shocks" ]] || miscounted "$(grep -c . <<<"$event")" "$shocks" "not an EVENT recording for each of $shocks shocks: $event"
        for stamp in $event; do
            probe_pair "$out" EVENT "EVEN$stamp" 19
        done
        for stamp in $event; do
            apart named_in_time "$out" EVENT "EVEN$stamp"
        done
    }
    minute_files() {
        local normal stamp
        normal=$(pairs "$out" NORMAL NORM) || noted $?
        (($(wc -l <<<"$normal") >= 3)) || miscounted "$(grep -c . <<<"$normal")" 3 "not a NORMAL recording for each minute: $normal"
        for stamp in $(head -n -1 <<<"$normal"); do
            probe_pair "$out" NORMAL "NORM$stamp" 55
        done
        for stamp in $(head -n -1 <<<"$normal"); do
            apart named_in_time "$out" NORMAL "NORM$stamp"
        done
    }
    apart shock_events
    apart minute_files
    ;;
card_hang)
    # A shock a second before the card stopped answering for 20 s. Once it
    # answered, whatever the loop's recording did meanwhile: the shock's
    # event is whole, with what the cameras saw before it, in one front and
    # one rear file of one stamp; every recording of the loop is a pair; and
    # every file named on the card plays (check_recordings, below).
    expect_shutdown
    events=$(card_folder "$out/sd.img" EVENT)
    [[ $(wc -l <<<"$events") == 2 && $(sed 's/[FR]\.MP4$//' <<<"$events" | sort -u | wc -l) == 1 ]] ||
        fail "not one front and rear file of one stamp in EVENT: $events"
    event=$(sed -n 's|^EVENT/EVEN\([0-9-]*\)F\.MP4$|\1|p' <<<"$events")
    probe_pair "$out" EVENT "EVEN$event" 19
    shock=$(shock_seconds "$out/recordings/EVENT/EVEN${event}F.MP4") || fail "the event recording shows no shock"
    awk -v s="$shock" 'BEGIN { exit !(s >= 1) }' || fail "the event recording starts $shock s before the shock"
    normal=$(card_folder "$out/sd.img" NORMAL)
    lone=$(sed 's/[FR]\.MP4$//' <<<"$normal" | sort | uniq -u)
    [[ -z $lone ]] || fail "NORMAL files without the other camera's: $lone in $normal"
    ;;
ignition_off)
    CARD_LAYOUT=(wqhd fhd 30 0 sd mstar) # no parking area
    expect_shutdown
    expect_log "$(card_log_text)" "DVR starts" "[AccDetect]ACC OFF" "ACC off, power-down"
    ;;
power_cut)
    # Killed mid-run, nothing written back by the program itself: the card is still sound,
    # and each recording plays up to shortly before the cut.
    [[ $RUN_STATUS == 137 ]] || fail "dashrec was not killed: status $RUN_STATUS"
    [[ ! -e /tmp/exit ]] || fail "a killed program left an exit marker"
    killed=$(moment "$out" killed)
    cut_recording() {
        local normal camera
        normal=$(pairs "$out" NORMAL NORM) || noted $?
        [[ -n $normal && $(wc -l <<<"$normal") == 1 ]] || miscounted "$(grep -c . <<<"$normal")" 1 "not one NORMAL recording: $normal"
        for camera in F R; do
            apart plays_until "$out" "$out/recordings/NORMAL/NORM${normal}$camera.MP4" "$killed"
        done
    }
    apart cut_recording
    ;;
card_swap)
    # Recording before the card left and again soon after it came back.
    [[ $RUN_STATUS == 0 ]] || fail "dashrec ended with $RUN_STATUS"
    ! grep -q "failed\|no card image" "$out/boardsim.log" || fail "$(cat "$out/boardsim.log")"
    [[ $(cat /sys/sdcard0/detect) == 1 ]] || fail "the card is not detected after it went back in"
    expect_screenshots
    out_at=$(moment "$out" "card left the slot")
    in_at=$(moment "$out" "card goes into the slot")
    # The card is in as the board sees it once its detect pin closes. The
    # stand-in closes it only after attaching the card's loop devices, which
    # takes it a second or more on a busy machine, and the board no time.
    pin_at=$(stat -c %.3Y /sys/sdcard0/detect)
    swap_recordings() {
        local normal before after again resumed previous stamp at
        normal=$(pairs "$out" NORMAL NORM) || noted $?
        (($(wc -l <<<"$normal") >= 2)) || miscounted "$(grep -c . <<<"$normal")" 2 "not a NORMAL recording before and one after the swap: $normal"
        before=$(sed -n 1p <<<"$normal")
        after=$(sed -n 2p <<<"$normal")
        again=$(named_at "$out/dashrec.log" "NORM${after}F.MP4")
        awk -v a="$again" -v i="$in_at" 'BEGIN { exit !(a > i) }' ||
            fail "NORM$after was named before the card went back in: $normal"
        # A busy machine may draw the run's end out past the loop's minute:
        # each later recording follows the one before it by a minute.
        previous=$(name_time "$after")
        for stamp in $(tail -n +3 <<<"$normal"); do
            at=$(name_time "$stamp")
            ((at - previous >= 50)) || fail "NORM$stamp follows the recording before it by $((at - previous)) s: $normal"
            previous=$at
        done
        probe_pair "$out" NORMAL "NORM$after" 2
        apart plays_until "$out" "$out/recordings/NORMAL/NORM${before}F.MP4" "$out_at"
        apart named_in_time "$out" NORMAL "NORM$after"
        resumed=$(awk -v i="$pin_at" -v a="$again" 'BEGIN { printf "%.3f", a - i }')
        echo "recording resumed $resumed s after the card's detect pin closed, which closed" \
            "$(awk -v i="$in_at" -v p="$pin_at" 'BEGIN { printf "%.3f", p - i }') s after the card went into the slot"
        awk -v s="$resumed" -v r="${RESUME_SECONDS:-8}" 'BEGIN { exit !(s > 0 && s < r) }' ||
            missed_bound "recording resumed $resumed s after the card went back in"
    }
    apart swap_recordings
    ;;
speedcam)
    # The damaged copy refused, the shipped database searched with the GN
    # module's fixes, the camera announced with its limit and released, one
    # prompt after another (in the sound player's log).
    [[ $RUN_STATUS == 137 ]] || fail "dashrec was not killed: status $RUN_STATUS"
    grep -qx "\[boardsim\] 0s gps talker GN" "$out/boardsim.log" || fail "the module did not talk GN"
    log=$(tr -d '\r' < "$out/dashrec.log")
    grep -F -e "sc_cam.idb" -e "RESULT_CAMERA" -e "GetSound" <<<"$log" || true
    for line in "[SpeedCamDB]/data/app/sc_cam.idb holds 20 bytes, not the 42 of 1 records" \
        "[SpeedCam]Load /app/kvo/sc_cam.idb success" "RESULT_CAMERA_SEARCH_DIST" \
        "GetSoundNotiInfo : kindCode = 1, subCode = 0, speed = 90, restrictSpeed = 100" \
        "GetSoundReleaseInfo : kindCode = 1, subCode = 0"; do
        grep -qF "$line" <<<"$log" || fail "the program's log has no \"$line\""
    done
    played=$(sed -n 's|^aplay /app/kvo/rsc/sound/\(R_[^ ]*\)\.wav$|\1|p' "$DASHREC_HOST_DIR/shims.log" | paste -sd ' ')
    echo "prompts played: $played"
    [[ $played == "R_dingdong R_01_SP_01_8 R_02_100_10 R_release" ]] || fail "not the camera's prompts: $played"
    ;;
*)
    fail "no checks for scenario $name"
    ;;
esac
claims_kept "$out"
check_card "$build" "$out/sd.img"
check_recordings "$out"
bounds_kept
echo "$name: the run checks out"
