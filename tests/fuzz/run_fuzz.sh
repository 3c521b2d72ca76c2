#!/usr/bin/env bash
# run_fuzz.sh FUZZER SECONDS [-flag=value...] [SEED...]: runs a fuzz target for
# a bounded time from its seeds (files or folders), with the given libFuzzer
# flags. New inputs go to a scratch corpus, never into the seeds; a crash
# input is left in the working folder and fails the run.
set -euo pipefail
fuzzer=$1
seconds=$2
shift 2
# Freed blocks wait in a 10 MB quarantine (as OSS-Fuzz runs its targets), not
# 256 MB: a use after free is still caught, and a run does not spend most of
# its time on fresh pages. Options given by the caller come after, and win.
export ASAN_OPTIONS="quarantine_size_mb=10${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
# Leaks that the host's libraries leave, not the program (the file says which).
export LSAN_OPTIONS="suppressions=${BASH_SOURCE[0]%/*}/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
# The scratch corpus in memory, beside the folders a target may cover with its own.
corpus=$(mktemp -d "${TMPDIR:-/dev/shm}/corpus.XXXXXX")
trap 'rm -rf "$corpus"' EXIT
args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=1 -print_final_stats=1
    -artifact_prefix="$PWD/$(basename "$fuzzer")-")
folders=()
for arg in "$@"; do
    if [[ $arg == -* ]]; then
        args+=("$arg")
    elif [[ -d $arg ]]; then
        folders+=("$arg")
    elif [[ -f $arg ]]; then
        cp "$arg" "$corpus/"
    else
        echo "run_fuzz.sh: no seed $arg" >&2
        exit 2
    fi
done
"$fuzzer" "${args[@]}" "$corpus" "${folders[@]}"
