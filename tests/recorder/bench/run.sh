#!/usr/bin/env bash
# run.sh BUILD_DIR [RUNS]: the mount benchmark (7 mounts of each layout by
# default), in a sandbox of its own; prints its figures.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
build=$(cd "${1:?build folder}" && pwd)
cmake --build "$build" --target mount_bench > /dev/null
"$top/host/sandbox/sandbox.sh" "$build/tests/recorder/bench/mount_bench" "${2:-7}" | sed -n '/^==== mount/,$p'
