#!/usr/bin/env bash
# run.sh BUILD_DIR [RUNS] [SECONDS]: runs the engine benchmark (5 runs of 45 s
# by default, each a process of its own). The replay loops are prepared by a
# first run of their own, so that no measured process holds a live encoder.
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
runs=${2:-5}
seconds=${3:-45}
bench=$build/tests/bmworks/bench/bmworks_bench
export DASHREC_SOC_REPLAY_DIR=$build/soc-replay
mkdir -p "$DASHREC_SOC_REPLAY_DIR"
cd "$build/tests/bmworks/bench"
"$bench" --prepare > prepare.log 2>&1
"$bench" "$runs" "$seconds" > bench.log 2>&1
sed -n '/^run \|==== engine benchmark/,$p' bench.log
