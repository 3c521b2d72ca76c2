#!/usr/bin/env bash
# run.sh BUILD_DIR [ROUNDS]: the get_file throughput bench (7 rounds by
# default), in a sandbox of its own; prints its figures.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
build=${1:-$top/build/dev}
ninja -C "$build" phonelink_bench > /dev/null
DASHREC_SANDBOX_NETWORK=own "$top/host/sandbox/sandbox.sh" "$build/tests/phonelink/phonelink_bench" "${2:-7}" |
    sed -n '/^==== phone link/,$p'
