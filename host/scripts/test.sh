#!/usr/bin/env bash
# Sets up, builds and runs every test (CMakePresets.json's "test", in
# build/host, which the run shares), and ends by saying how many real-time
# cases needed their retry (below). With DASHREC_SANITIZE=1 the suite is
# built with AddressSanitizer and UndefinedBehaviorSanitizer instead ("asan"),
# with DASHREC_TSAN=1 with ThreadSanitizer ("tsan"), where a race report fails
# its case: those builds take twice as long, so they are run by hand rather
# than on every push.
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
ctest_run() {
    ctest --preset "$preset" -j "$(nproc)" "$@"
}
# The cases the last run failed, "number:name" a line (ctest keeps an earlier
# run's list when all pass).
failed_cases() {
    ((status == 0)) || cat "$dir/Testing/Temporary/LastTestsFailed.log"
}
labelled() {
    ctest --preset "$preset" -N -L "^$1$" | sed -n 's/^ *Test *#[0-9]*: //p'
}
# The cases of the last run whose output holds a sanitizer's report (read
# before any other ctest command writes the log anew).
reported() {
    awk -v report="$(paste -sd'|' cmake/sanitizer-reports.txt)" '
        sub(/^[0-9]+\/[0-9]+ Test: /, "") { name = $0 }
        /^<end of output>$/ { output = 0 }
        output && $0 ~ report { print name }
        /^Output:$/ { output = 1 }' "$dir/Testing/Temporary/LastTest.log" | sort -u
}

status=0
ctest_run || status=$?
sanitized=$( ((status == 0)) || reported)
# The cases labelled "realtime" run cameras and encoders in real time (the
# engine, recording, video output, playback, the phone's live stream, live
# view, run mode and service screens, and the integration runs of the
# recorder): a loaded machine may make one miss its mark, so those, and only
# those, run once more. A sanitizer's report fails its case whatever a retry
# would show: such a case is not run again.
failed=$(failed_cases)
retriable=$(labelled realtime)
# Without the replay loops (ReplayLoops makes them first), the cases that
# need them did not run at all: they run with it.
if grep -q '^[0-9]*:ReplayLoops\.' <<< "$failed"; then
    retriable+=$'\n'$(labelled replay)
fi
retried=() numbers=() kept=()
while IFS=: read -r number name; do
    [[ -n $name ]] || continue
    if grep -qxF "$name" <<< "$retriable" && ! grep -qxF "$name" <<< "$sanitized"; then
        retried+=("$name") numbers+=("$number")
    else
        kept+=("$name")
    fi
done <<< "$failed"
if ((${#retried[@]})); then
    echo "running the failed real-time cases once more: ${retried[*]}"
    status=0
    ctest_run -I "0,0,0,$(IFS=,; echo "${numbers[*]}")" || status=$?
    mapfile -t -O "${#kept[@]}" kept < <(failed_cases | cut -d: -f2-)
fi
echo "real-time cases that needed their retry: ${#retried[@]}${retried[*]:+ (${retried[*]})}"
[[ -z $sanitized ]] || echo "with a sanitizer's report: $(paste -sd' ' <<< "$sanitized")"
((${#kept[@]} == 0)) || { echo "failed: ${kept[*]}"; exit 1; }
