#!/usr/bin/env bash
# killed_run_test.sh BUILD: a run killed some seconds into its first recording
# as a test's time limit kills it (SIGKILL to its sandbox and all it
# started) leaves what it recorded: the card image is sound and still the
# recorder's layout, and the recordings copied out of it are there, front and
# rear, each read by ffprobe.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
build=$1
sandbox=$SOURCE_DIR/host/sandbox/sandbox.sh
# Sandboxes of their own: the killed one's end is seen as its folder going.
DASHREC_SANDBOX_DIR=$(mktemp -d /var/tmp/killed-run.XXXXXX)
export DASHREC_SANDBOX_DIR
out=$(mktemp -d "$build/killed-run.XXXXXX")
trap 'rm -rf "$out" "$DASHREC_SANDBOX_DIR"' EXIT
# Hang bounds, each past the whole case's 249 s on two busy cores: the first
# recording's start, and the killed run's end, its card written back and
# copied out.
RECORDING_SECONDS=300
ENDED_SECONDS=300
# How long the run records before it is killed.
RECORDED_SECONDS=8

DASHREC_SOC_VENC=replay DASHREC_SOC_REPLAY_DIR=$(replay_dir "$build") \
    setsid "$sandbox" "$SOURCE_DIR/host/scripts/run-inside.sh" "$build" "$INTEGRATION_DIR/scenarios/drive.scn" \
    "$out/run" > "$out/run.log" 2>&1 &
group=$!
for ((i = 0; i < RECORDING_SECONDS * 10; i++)); do
    ! grep -qs "^\[boardsim\] met after" "$out/run/boardsim.log" || break
    kill -0 "$group" 2>/dev/null || fail "the run ended before it recorded: $(tail -5 "$out/run.log")"
    sleep 0.1
done
grep -qs "^\[boardsim\] met after" "$out/run/boardsim.log" ||
    fail "no recording began in $RECORDING_SECONDS s: $(tail -5 "$out/run.log")"
sleep "$RECORDED_SECONDS"
kill -KILL -- "-$group"
wait "$group" 2>/dev/null || true
for ((i = 0; i < ENDED_SECONDS * 10; i++)); do
    [[ -n $(find "$DASHREC_SANDBOX_DIR" -mindepth 1 -maxdepth 1) ]] || break
    sleep 0.1
done
[[ -z $(find "$DASHREC_SANDBOX_DIR" -mindepth 1 -maxdepth 1) ]] ||
    fail "the killed run's sandbox has not ended in $ENDED_SECONDS s"

"$sandbox" bash -c 'source "$1"; check_card "$2" "$3"' check "$INTEGRATION_DIR/lib.sh" "$build" "$out/run/sd.img"
for camera in F R; do
    [[ -n $(find "$out/run/recordings/NORMAL" -name "*$camera.MP4" 2>/dev/null) ]] ||
        fail "no $camera recording was copied out of the killed run's card: $(card_files "$out/run/sd.img")"
done
for file in "$out"/run/recordings/NORMAL/*.MP4; do
    codec=$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 "$file") ||
        fail "ffprobe cannot read $file"
    [[ $codec == hevc ]] || fail "$file: no HEVC video: $codec"
done
echo "the killed run's card passes fsck.fat and cardaudit and holds its recordings:" \
    "$(find "$out/run/recordings" -name '*.MP4' -printf '%f ')"
