#!/usr/bin/env bash
# run.sh BUILD_DIR [RUNS] [SECONDS] [MEMORY_RUNS]: the memory benchmark of both
# cameras' pre-record buffers (MEMORY_RUNS processes, 5 by default) and the
# recording benchmark (RUNS recordings of SECONDS each, 9 of 20 s by default,
# each followed by its anchor), in replay mode, in a scratch folder under the
# build folder. The replay loops (both cameras as the run lays them out, and
# the recording's 1080p front camera) are prepared by runs of their own, so
# that no measured process holds a live encoder.
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
runs=${2:-9}
seconds=${3:-20}
memory_runs=${4:-5}
export DASHREC_SOC_REPLAY_DIR=$build/soc-replay
bench=$build/tests/recording/bench
mkdir -p "$DASHREC_SOC_REPLAY_DIR" "$bench/run"
cd "$bench/run"
timeout 900 "$build/tests/bmworks/bench/bmworks_bench" --prepare > prepare.log 2>&1
timeout 900 "$build/host/soc/replayloops" fhd fhd >> prepare.log 2>&1
timeout $((memory_runs * 120 + 60)) "$bench/memory_bench" "$memory_runs" > memory.log 2>&1
sed -n '/^run \|==== memory benchmark/,$p' memory.log
timeout $((runs * (seconds * 2 + 120) + 300)) "$bench/recording_bench" "$runs" "$seconds" > bench.log 2>&1
sed -n '/^run [0-9]/p; /^==== recording benchmark/,$p' bench.log
