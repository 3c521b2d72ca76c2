#!/usr/bin/env bash
# test.sh [CTEST ARGS...]: sets up, builds and runs every test
# (CMakePresets.json's "test", in build/host, which the run shares), or those
# the arguments select (-R, -L ...), and ends by naming the real-time cases
# that needed their retry (below), those whose fault barred one, and the
# failed cases, each with what it printed as its failure. The runs' consoles
# and logs stay in the build's Testing/Temporary as first.out, first.log,
# retry.out, retry.log. With DASHREC_SANITIZE=1 the suite is built with
# AddressSanitizer and UndefinedBehaviorSanitizer instead ("asan"), with
# DASHREC_TSAN=1 with ThreadSanitizer ("tsan"), where a race report fails its
# case: those builds take twice as long, so they are run by hand rather than
# on every push.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$top"
host/scripts/setup.sh

preset=test dir=build/host
if [ "${DASHREC_SANITIZE:-0}" = 1 ]; then
    preset=asan dir=build/asan
elif [ "${DASHREC_TSAN:-0}" = 1 ]; then
    preset=tsan dir=build/tsan
fi
host/scripts/build.sh "$preset"
# Each run's console and log, kept as TRY.out and TRY.log (TRY: first,
# retry), and its failed cases ("number:name" a line) as TRY.failed: what a
# case printed is read from there, never from the log that the next ctest
# command, a listing included, writes anew.
runs=$dir/Testing/Temporary
# ctest makes it only once it runs, after tee has opened its file there.
mkdir -p "$runs"
ctest_run() { # TRY JOBS [CTEST ARGS...]
    local try=$1 jobs=$2
    shift 2
    status=0
    ctest --preset "$preset" -j "$jobs" "$@" | tee "$runs/$try.out" || status=$?
    cp "$runs/LastTest.log" "$runs/$try.log"
    # ctest keeps an earlier run's list when all pass.
    if ((status == 0)); then : > "$runs/$try.failed"; else cp "$runs/LastTestsFailed.log" "$runs/$try.failed"; fi
}
# The cases labelled LABEL, not the fixtures' setups that ctest adds to them.
labelled() { # LABEL
    ctest --preset "$preset" -N -L "^$1$" -FA . | sed -n 's/^ *Test *#[0-9]*: //p'
}
source host/scripts/case-ending.sh

# As many cases at once as there are cores, those of the media engine within
# the slots cmake/test-resources.json gives them (under a sanitizer, which
# makes them work several times as long, one: test-resources-sanitized.json).
# More would not end sooner on two busy cores: each case took twice as long.
ctest_run first "$(nproc)" "$@"
# The cases labelled "realtime" are those whose assertion is a time bound
# (cmake/Dashrec.cmake): a loaded machine may make one miss its mark, so one
# that missed it runs once more (case-ending.sh's verdict).
realtime=$(labelled realtime)
declare -A first_try=()
retried=() numbers=() kept=() faulty=()
while IFS=: read -r number name; do
    [[ -n $name ]] || continue
    first_try[$name]=$(failure first "$number" "$name")
    case $(verdict first "$number" "$name") in
    retry) retried+=("$name") numbers+=("$number") ;;
    fault) kept+=("$name") faulty+=("$name") ;;
    *) kept+=("$name") ;;
    esac
done < "$runs/first.failed"
declare -A last_try=()
for name in "${kept[@]}"; do
    last_try[$name]=${first_try[$name]}
done
if ((${#retried[@]})); then
    echo "running once more: ${retried[*]}"
    # One at a time: side by side on a loaded machine they would miss their
    # bounds again, as they did the first time.
    ctest_run retry 1 -I "0,0,0,$(IFS=,; echo "${numbers[*]}")"
    while IFS=: read -r number name; do
        [[ -n $name ]] || continue
        kept+=("$name")
        last_try[$name]=$(failure retry "$number" "$name")
    done < "$runs/retry.failed"
fi
# A case killed at its time limit left its sandbox's folders and card: the
# start of a sandbox sweeps what dead ones left. What becomes of it is told
# after the cases, which it does not change.
swept=0
host/sandbox/sandbox.sh true || swept=$?
echo
echo "real-time cases that needed their retry: ${#retried[@]}"
for name in "${retried[@]}"; do
    again="passed on its retry"
    [[ -z ${last_try[$name]+set} ]] || again="failed again"
    echo "  $name ($again), its first try:"
    echo "${first_try[$name]}"
done
((${#faulty[@]} == 0)) ||
    echo "real-time cases not run again, as they crashed, hung or reported a fault: ${faulty[*]}"
((swept == 0)) || echo "the sweep of what dead sandboxes left ended with $swept"
((${#kept[@]} == 0)) || {
    echo "failed: ${kept[*]}"
    for name in "${kept[@]}"; do
        printf '  %s:\n%s\n' "$name" "${last_try[$name]}"
    done
    exit 1
}
