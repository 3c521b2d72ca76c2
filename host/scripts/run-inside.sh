#!/usr/bin/env bash
# run-inside.sh BUILD SCENARIO OUT: one run of the recorder inside the sandbox,
# as on the board: a card laid out by cardform is in its slot and mounted by
# the launcher, the board simulator plays the car along SCENARIO, and dashrec
# runs against both, its developer console asked for a screenshot every few
# seconds. The run ends when dashrec ends by itself (power-off, a kill) or,
# some seconds after the board simulator has played the scenario's last
# event, through its message bus as the launcher's exit would. Then the card is written back into its image and
# OUT holds what a driver would look at (a run killed from outside leaves the
# card and recordings too, as the sandbox ends it):
#   sd.img          the card            card-log/   its log and counters
#   recordings/     the recordings, by folder       screenshots/  the LCD
#   dashrec.log, boardsim.log, mcu.log, encoder (the encoder's mode)
#
# DASHREC_SOC_VENC=replay or live chooses the encoders; unset, a quick
# measurement does. DASHREC_SHOT_SECONDS sets the screenshot period (5),
# DASHREC_RUN_GRACE the seconds the run goes on after the last event (20: a
# power-down after a supply cut takes some 17 s). DASHREC_CARD_USED=1 makes
# the card one recorded on before: the first free file of each folder and
# camera holds an older, longer recording.
set -euo pipefail
build=$(realpath "$1")
scenario=$(realpath "$2")
out=$(realpath -m "$3")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
card=$here/../card/card.sh
export MTOOLS_SKIP_CHECK=1

# The layout of the run's card: 1440p front, 1080p rear, at the default rates;
# without a parking area when the scenario switches parking mode off from the start.
LAYOUT=(wqhd fhd 30 30)
! grep -qE '^0(m?s)?[[:space:]]+parking[[:space:]]+off[[:space:]]*$' "$scenario" || LAYOUT=(wqhd fhd 30 0)
CARD_MIB=8192 # the smallest FAT32 card of this layout; a sparse file, so small on disk
GRACE_SECONDS=${DASHREC_RUN_GRACE:-20}
# The board's power goes whatever the program does: one that has not ended
# this long after it was asked to (held on a card that hangs) is cut off.
POWER_SECONDS=60
SHOT_SECONDS=${DASHREC_SHOT_SECONDS:-5}
FRAME_MS=33

mkdir -p "$out"/{screenshots,recordings,card-log}

say() { echo "[run] $*"; }

# Encodes a few frames of each camera's size; live when both together take
# well under a frame's interval.
encoder_mode() {
    local frames=20 start elapsed_ms size
    start=$(date +%s%N)
    for size in 2560x1440 1920x1080; do
        ffmpeg -v error -f lavfi -i "testsrc2=size=$size:rate=30" -frames:v "$frames" \
            -c:v libx265 -preset ultrafast -x265-params log-level=none -f null - || { echo replay; return; }
    done
    elapsed_ms=$((($(date +%s%N) - start) / 1000000))
    say "encoding a 1440p and a 1080p frame takes $((elapsed_ms / frames)) ms (a frame lasts $FRAME_MS ms)" >&2
    if ((elapsed_ms * 10 < frames * FRAME_MS * 7)); then echo live; else echo replay; fi
}

# The first free file of each record folder and camera, the next the loop
# takes, holds an older recording's media over 60 % of its size (compressed
# video reads as random bytes), as a slot does once the loop has gone round.
record_on_before() {
    mount /dev/mmcblk1p1 /mnt/extsd/
    python3 - /mnt/extsd <<'EOF'
import glob, os, sys
media = os.urandom(1 << 20)
for folder in ("NORMAL", "EVENT", "MANUAL", "PARKING"):
    for camera in "FR":
        free = sorted(glob.glob(os.path.join(sys.argv[1], folder, ".*%s.TMP" % camera)))
        if not free:
            continue
        with open(free[0], "r+b") as slot:
            size = os.fstat(slot.fileno()).st_size * 6 // 10
            for at in range(0, size, len(media)):
                slot.write(media[:size - at])
EOF
    umount /mnt/extsd
}

# False when this sandbox may not make loop devices (it needs root).
insert_card() {
    local image=$out/sd.img
    rm -f "$image"
    "$card" make "$image" "$CARD_MIB" && "$card" attach sd "$image" 2>/dev/null || return 1
    "$build/cardform/cardform" /dev/mmcblk1 "${LAYOUT[@]}" sd sd mstar > "$out/cardform.txt" ||
        { tail -5 "$out/cardform.txt" >&2; exit 1; }
    [[ -z ${DASHREC_CARD_USED:-} ]] || record_on_before
    # The launcher mounts the card before it starts the recorder.
    mount /dev/mmcblk1p1 /mnt/extsd/
}

# A zombie is gone for the run's purpose.
alive() {
    local state
    state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) && [[ $state != Z ]]
}

# Ended, but threads of it still wait in calls on a card that does not
# answer: the kernel lets the process go only once they come back.
held_on_card() {
    local state threads
    state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) && [[ $state == Z ]] &&
        threads=$(awk '/^Threads:/ {print $2}' "/proc/$1/status" 2>/dev/null) && ((threads > 1))
}

# Screenshots land on the card's mount: moved out once written. Turned
# upright, as the panel shows them, once the program has ended: done as they
# come, a busy machine's conversions fell behind the shots and held the run
# past its end.
take_screenshots() {
    local shot
    for shot in $(find /mnt/extsd -maxdepth 1 -name '[0-9][0-9][0-9][0-9].png' ! -newermt '-1 seconds' 2>/dev/null); do
        # A card pulled out takes a shot with it.
        mv "$shot" "$out/screenshots/.$(basename "$shot")" 2>/dev/null || true
    done
}

# One ffmpeg for them all, as each start of it costs more than a shot's turn.
upright() { # SHOT...
    local inputs=() turns="" outputs=() i=0 shot
    for shot in "$@"; do
        inputs+=(-i "$shot")
        turns+="[$i]transpose=2[up$i];"
        outputs+=(-map "[up$i]" "${shot%/*}/${shot##*/.}")
        i=$((i + 1))
    done
    ffmpeg -v error -y "${inputs[@]}" -filter_complex "${turns%;}" "${outputs[@]}" 2>/dev/null
}

upright_screenshots() {
    local shots=() shot
    for shot in "$out"/screenshots/.*.png; do
        [[ -e $shot ]] && shots+=("$shot")
    done
    ((${#shots[@]})) || return 0
    # A shot the card's pull cut short fails them all: then each on its own.
    if ! upright "${shots[@]}"; then
        for shot in "${shots[@]}"; do
            upright "$shot" || true
        done
    fi
    rm -f "${shots[@]}"
}

# One taker at a time, apart from the run's loop: a card that hangs holds it
# and not the run, which goes on and ends (the card, pulled, fails what it held).
taker=
collect_screenshots() {
    [[ -n $taker ]] && alive "$taker" && return 0
    take_screenshots &
    taker=$!
}

# The last taker, for at most SECONDS.
await_screenshots() { # SECONDS
    local waited=0
    while [[ -n $taker ]] && alive "$taker" && ((waited++ < $1 * 10)); do
        sleep 0.1
    done
}

# A run killed from outside ends with the sandbox's exit hooks: after the
# card's write-back, its recordings are copied out as at the run's own end.
copy_out_hook=$DASHREC_HOST_DIR/exit.d/60-run-output
install_copy_out() {
    mkdir -p "${copy_out_hook%/*}"
    printf '#!/bin/sh\nexec "%s" "%s"\n' "$here/copy-out.sh" "$out" > "$copy_out_hook"
    chmod +x "$copy_out_hook"
}

if [[ -z ${DASHREC_SOC_VENC:-} ]]; then
    DASHREC_SOC_VENC=$(encoder_mode)
    [[ $DASHREC_SOC_VENC == live ]] && unset DASHREC_SOC_VENC
fi
mode=${DASHREC_SOC_VENC:-live}
echo "$mode" > "$out/encoder"
if [[ $mode == replay ]]; then
    say "encoding: replay of pre-encoded units (this machine does not encode both cameras in real time)"
    export DASHREC_SOC_VENC
    export DASHREC_SOC_REPLAY_DIR=${DASHREC_SOC_REPLAY_DIR:-$build/soc-replay}
    mkdir -p "$DASHREC_SOC_REPLAY_DIR"
    # Encoded before the car starts, as the board's encoder needs no time to be ready.
    "$build/host/soc/replayloops" "${LAYOUT[0]}" "${LAYOUT[1]}" > "$out/replayloops.log" 2>&1 ||
        say "the replay loops were not prepared: $(tail -1 "$out/replayloops.log")"
else
    say "encoding: live"
fi
# A window when there is a display, none otherwise.
[[ -n ${DISPLAY:-} ]] || export SDL_VIDEODRIVER=dummy

# The program's sound clips where the board keeps them.
mkdir -p /app/kvo/rsc
ln -sfn "$build/rsc/sound" /app/kvo/rsc/sound
mkdir -p /mnt/extsd
if insert_card; then
    install_copy_out
else
    say "no card: loop devices need root, so the recorder runs without one"
    rm -f "$out/sd.img"
fi
# Both its streams into one log through one open file, each line once and in
# the order written; the program starts once the log says the board is ready.
"$build/host/board/boardsim" "$scenario" > "$out/boardsim.log" 2>&1 &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null || true' EXIT
waited=0
until grep -qx "\[boardsim\] ready" "$out/boardsim.log" || ! alive "$sim_pid" || ((++waited > 300)); do
    sleep 0.1
done
grep -qx "\[boardsim\] ready" "$out/boardsim.log" ||
    { echo "board simulator not ready: $(cat "$out/boardsim.log")" >&2; exit 1; }

console=$out/console
rm -f "$console"
mkfifo "$console"
exec 3<> "$console"
cd "$build"
"$build/dashrec/dashrec" < "$console" > >(tee "$out/dashrec.log") 2>&1 &
pid=$!
echo "$pid" > "$DASHREC_HOST_DIR/dashrec.pid"
say "dashrec $pid runs $(basename "$scenario")"

# Set once the simulator has played the last event: its awaits follow the program, not the clock.
ends_at=
next_shot=$((SECONDS + SHOT_SECONDS))
asked=
while alive "$pid" || held_on_card "$pid"; do
    if [[ -z $ends_at ]] && grep -q "^\[boardsim\] scenario played$" "$out/boardsim.log"; then
        ends_at=$((SECONDS + GRACE_SECONDS))
    fi
    if ! alive "$pid"; then
        # Nothing is left to end: the power goes with the scenario's end.
        if [[ -n $ends_at ]]; then
            say "the power goes: dashrec has ended, but the card holds what it left waiting on it"
            "$card" pull sd
            break
        fi
        sleep 0.5
        continue
    fi
    # No shot once the run is being ended: the screen may be gone by then.
    if ((SECONDS >= next_shot)) && { [[ -z $ends_at ]] || ((SECONDS < ends_at)); }; then
        printf k >&3
        next_shot=$((SECONDS + SHOT_SECONDS))
    fi
    collect_screenshots
    # The bus drops what is posted before the program listens: ask until it ends.
    if [[ -n $ends_at ]] && ((SECONDS >= ends_at)); then
        [[ -n $asked ]] || say "asking dashrec to end: the scenario is over"
        asked=1
        # Bounded: a program held on its card leaves the bus full, and a send to it waits.
        timeout 2 "$here/post-message.sh" 348 2026 2>/dev/null || true
    fi
    if [[ -n $asked ]] && ((SECONDS >= ends_at + POWER_SECONDS)); then
        say "the power goes: dashrec has not ended $POWER_SECONDS s after it was asked to"
        kill -KILL "$pid"
        # The card loses its power too: what it held fails, so the program can go.
        "$card" pull sd
        break
    fi
    sleep 0.5
done
status=0
wait "$pid" || status=$?
say "dashrec ended with status $status"
sleep 1.2
await_screenshots 10
collect_screenshots
await_screenshots 10
upright_screenshots
exec 3>&-

kill "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true
cp "$DASHREC_HOST_DIR/mcu.log" "$out/" 2>/dev/null || true
# What the program left mounted is written back as the card leaves the slot.
"$card" detach sd
[[ ! -f $out/sd.img ]] || "$here/copy-out.sh" "$out"
rm -f "$copy_out_hook"
exit "$status"
