#!/usr/bin/env bash
# test.sh [CTEST ARGS...]: sets up, builds and runs every test
# (CMakePresets.json's "test", in build/host, which the run shares), or those
# the arguments select (-R, -L ...), and ends by naming the real-time cases
# that needed their retry (below) and the failed cases, each with what it
# printed as its failure. The runs' consoles and logs stay in the build's
# Testing/Temporary as first.out, first.log, retry.out, retry.log. With
# DASHREC_SANITIZE=1 the suite is built with AddressSanitizer and
# UndefinedBehaviorSanitizer instead ("asan"), with DASHREC_TSAN=1 with
# ThreadSanitizer ("tsan"), where a race report fails its case: those builds
# take twice as long, so they are run by hand rather than on every push.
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
ctest_run() { # TRY [CTEST ARGS...]
    local try=$1
    shift
    status=0
    ctest --preset "$preset" -j "$(nproc)" "$@" | tee "$runs/$try.out" || status=$?
    cp "$runs/LastTest.log" "$runs/$try.log"
    # ctest keeps an earlier run's list when all pass.
    if ((status == 0)); then : > "$runs/$try.failed"; else cp "$runs/LastTestsFailed.log" "$runs/$try.failed"; fi
}
labelled() {
    ctest --preset "$preset" -N -L "^$1$" | sed -n 's/^ *Test *#[0-9]*: //p'
}
reports=$(paste -sd'|' cmake/sanitizer-reports.txt)
# The output of each case in a run's log, as "name<TAB>line" lines. Output
# that does not end its last line (a case killed at its time limit) has
# ctest's end mark on that line.
outputs() { # TRY
    awk '
        sub(/^[0-9]+\/[0-9]+ Test: /, "") { name = $0; next }
        /^Output:$/ { getline; output = 1; next }
        output && sub(/<end of output>$/, "") { output = 0; if ($0 == "") next }
        output { print name "\t" $0 }' "$runs/$1.log"
}
# The cases of the first run whose output holds a sanitizer's report.
reported() {
    outputs first | awk -F '\t' -v report="$reports" '$2 ~ report { print $1 }' | sort -u
}
# What case NUMBER, NAME, printed as its failure in run TRY, indented: each
# GoogleTest failure and sanitizer report with the lines that explain it,
# else its last lines, else that it printed nothing (and what it waited for,
# when it did not run); then how ctest saw it end, and after how long.
failure() { # TRY NUMBER NAME
    local ended seconds waited
    ended=$(awk -v number="$2" '$0 ~ "Test +#" number ": " && sub(/.*\*\*\*/, "") {
        sub(/  .*/, ""); print; exit }' "$runs/$1.out")
    read -r seconds waited < <(awk -v name="$3" '
        /^Failed test dependencies: / { waited = $0 }
        sub(/^[0-9]+\/[0-9]+ Test: /, "") { mine = ($0 == name); if (mine) found = waited; waited = "" }
        mine && /^Test time = / { seconds = $4 }
        END { print (seconds == "" ? "?" : seconds), found }' "$runs/$1.log")
    outputs "$1" | awk -F '\t' -v name="$3" -v report="$reports" -v ended="${ended:-Failed}" -v seconds="$seconds" \
        -v waited="$waited" '
        $1 == name { line[++n] = substr($0, length(name) + 2) }
        END {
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
            if (n == 0)
                print "    it printed nothing" (waited == "" ? "" : "; " waited)
            print "    (" ended (ended == "Not Run" ? "" : " after " seconds " s") ")"
        }'
}

ctest_run first "$@"
sanitized=$( ((status == 0)) || reported)
# The cases labelled "realtime" are those whose assertion is a time bound
# (cmake/Dashrec.cmake): a loaded machine may make one miss its mark, so
# those, and only those, run once more. A sanitizer's report fails its case
# whatever a retry would show: such a case is not run again.
failed=$(cat "$runs/first.failed")
declare -A first_try=()
while IFS=: read -r number name; do
    [[ -z $name ]] || first_try[$name]=$(failure first "$number" "$name")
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
    echo "running once more: ${retried[*]}"
    ctest_run retry -I "0,0,0,$(IFS=,; echo "${numbers[*]}")"
    while IFS=: read -r number name; do
        [[ -n $name ]] || continue
        kept+=("$name")
        last_try[$name]=$(failure retry "$number" "$name")
    done <<< "$(cat "$runs/retry.failed")"
fi
echo
echo "real-time cases (and cases the replay loops held back) that needed their retry: ${#retried[@]}"
for name in "${retried[@]}"; do
    again="passed on its retry"
    [[ -z ${last_try[$name]+set} ]] || again="failed again"
    echo "  $name ($again), its first try:"
    echo "${first_try[$name]}"
done
[[ -z $sanitized ]] || echo "with a sanitizer's report: $(paste -sd' ' <<< "$sanitized")"
((${#kept[@]} == 0)) || {
    echo "failed: ${kept[*]}"
    for name in "${kept[@]}"; do
        printf '  %s:\n%s\n' "$name" "${last_try[$name]}"
    done
    exit 1
}
