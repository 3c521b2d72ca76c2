#!/usr/bin/env bash
# Sets up, builds and runs every test (CMakePresets.json's "test", in
# build/host, which the run shares), and ends by naming the real-time cases
# that needed their retry (below) and the failed cases, each with what it
# printed as its failure. With DASHREC_SANITIZE=1 the suite is built with
# AddressSanitizer and UndefinedBehaviorSanitizer instead ("asan"), with
# DASHREC_TSAN=1 with ThreadSanitizer ("tsan"), where a race report fails its
# case: those builds take twice as long, so they are run by hand rather than on
# every push.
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
log=$dir/Testing/Temporary/LastTest.log
# The cases the last run failed, "number:name" a line (ctest keeps an earlier
# run's list when all pass).
failed_cases() {
    ((status == 0)) || cat "$dir/Testing/Temporary/LastTestsFailed.log"
}
labelled() {
    ctest --preset "$preset" -N -L "^$1$" | sed -n 's/^ *Test *#[0-9]*: //p'
}
reports=$(paste -sd'|' cmake/sanitizer-reports.txt)
# The cases of the last run whose output holds a sanitizer's report. This and
# `failure` read the log before any other ctest command writes it anew.
reported() {
    awk -v report="$reports" '
        sub(/^[0-9]+\/[0-9]+ Test: /, "") { name = $0 }
        /^<end of output>$/ { output = 0 }
        output && $0 ~ report { print name }
        /^Output:$/ { output = 1 }' "$log" | sort -u
}
# What case NAME printed as its failure in the run of LOG, indented: each
# GoogleTest failure and sanitizer report with the lines that explain it,
# else its last lines; and how long it ran. Nothing for a case that did not run.
failure() {
    awk -v name="$2" -v report="$reports" '
        /^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); mine = ($0 == name); next }
        !mine { next }
        /^Output:$/ { getline; output = 1; next }
        /^<end of output>$/ { output = 0; next }
        output { line[++n] = $0; next }
        /^Test time = / { seconds = $4 }
        END {
            if (n == 0)
                exit
            printed = 0
            for (i = 1; i <= n && printed < 20; ++i) {
                if (line[i] !~ /: Failure$/ && line[i] !~ report)
                    continue
                for (last = i + 8; i <= n && i < last && line[i] != "" && line[i] !~ /^\[/; ++i) {
                    print "    " line[i]
                    ++printed
                }
            }
            if (printed == 0)
                for (i = (n > 5 ? n - 4 : 1); i <= n; ++i)
                    print "    " line[i]
            print "    (after " seconds " s)"
        }' "$1"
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
declare -A first_try=()
while IFS=: read -r number name; do
    [[ -z $name ]] || first_try[$name]=$(failure "$log" "$name")
done <<< "$failed"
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
declare -A last_try=()
for name in "${kept[@]}"; do
    last_try[$name]=${first_try[$name]}
done
if ((${#retried[@]})); then
    echo "running the failed real-time cases once more: ${retried[*]}"
    status=0
    ctest_run -I "0,0,0,$(IFS=,; echo "${numbers[*]}")" || status=$?
    while IFS=: read -r number name; do
        [[ -n $name ]] || continue
        kept+=("$name")
        last_try[$name]=$(failure "$log" "$name")
    done <<< "$(failed_cases)"
fi
echo
echo "real-time cases that needed their retry: ${#retried[@]}"
for name in "${retried[@]}"; do
    again="passed on its retry"
    [[ -z ${last_try[$name]+set} ]] || again="failed again"
    echo "  $name ($again), its first try:"
    [[ -z ${first_try[$name]} ]] || echo "${first_try[$name]}"
done
[[ -z $sanitized ]] || echo "with a sanitizer's report: $(paste -sd' ' <<< "$sanitized")"
((${#kept[@]} == 0)) || {
    echo "failed: ${kept[*]}"
    for name in "${kept[@]}"; do
        [[ -z ${last_try[$name]} ]] || printf '  %s:\n%s\n' "$name" "${last_try[$name]}"
    done
    exit 1
}
