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
ctest_run() { # TRY [CTEST ARGS...]
    local try=$1
    shift
    status=0
    ctest --preset "$preset" -j "$(nproc)" "$@" | tee "$runs/$try.out" || status=$?
    cp "$runs/LastTest.log" "$runs/$try.log"
    # ctest keeps an earlier run's list when all pass.
    if ((status == 0)); then : > "$runs/$try.failed"; else cp "$runs/LastTestsFailed.log" "$runs/$try.failed"; fi
}
# The cases labelled LABEL, not the fixtures' setups that ctest adds to them.
labelled() { # LABEL
    ctest --preset "$preset" -N -L "^$1$" -FA . | sed -n 's/^ *Test *#[0-9]*: //p'
}
# What a sanitizer or a failed assertion of the program (vk's report) prints.
reports="$(paste -sd'|' cmake/sanitizer-reports.txt)|_ASSERT[[]"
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
# Whether case NAME's output in run TRY holds a report of a fault.
reported() { # TRY NAME
    outputs "$1" | awk -F '\t' -v name="$2" -v report="$reports" '$1 == name && $2 ~ report { found = 1 }
        END { exit !found }'
}
# How case NUMBER, NAME, ended in run TRY as ctest's console says: "Failed",
# "Timeout", "Not Run", "Exception: SegFault", "Exception: Subprocess
# aborted" (where ctest names the signal before its "***Exception:").
ending() { # TRY NUMBER NAME
    awk -v mark="#$2: $3" '
        at = index($0, mark) {
            status = substr($0, at + length(mark))
            sub(/^ *\.* */, "", status)
            sub(/ +[0-9.]+ sec$/, "", status)
            split(status, part, /\*\*\*/)
            if (part[2] ~ /^Exception:/ && part[1] != "")
                part[2] = "Exception: " part[1]
            sub(/  .*/, "", part[2])
            print part[2]
            exit
        }' "$runs/$1.out"
}
# What case NUMBER, NAME, printed as its failure in run TRY, indented: each
# GoogleTest failure and fault's report with the lines that explain it,
# else its last lines, else that it printed nothing (and what it waited for,
# when it did not run); then how ctest saw it end, and after how long.
failure() { # TRY NUMBER NAME
    local ended seconds waited
    ended=$(ending "$@")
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
# The cases labelled "realtime" are those whose assertion is a time bound
# (cmake/Dashrec.cmake): a loaded machine may make one miss its mark, so one
# that failed as its checks fail it runs once more. One that ended on a
# signal, ran into its time limit or printed a fault's report (a failed
# assertion, a sanitizer's) failed as a race or a deadlock most often shows,
# which a retry would hide: it is not run again.
realtime=$(labelled realtime)
# What becomes of case NUMBER, NAME, failed in the first run: "retry",
# "fault" (a real-time case not run again), or "failed".
verdict() { # NUMBER NAME
    grep -qxF "$2" <<< "$realtime" || { echo failed; return; }
    case $(ending first "$1" "$2") in
    Timeout | Exception*) echo fault ;;
    Failed) if reported first "$2"; then echo fault; else echo retry; fi ;;
    *) echo failed ;; # not run: what it needed failed
    esac
}
declare -A first_try=()
retried=() numbers=() kept=() faulty=()
while IFS=: read -r number name; do
    [[ -n $name ]] || continue
    first_try[$name]=$(failure first "$number" "$name")
    case $(verdict "$number" "$name") in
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
    ctest_run retry -I "0,0,0,$(IFS=,; echo "${numbers[*]}")"
    while IFS=: read -r number name; do
        [[ -n $name ]] || continue
        kept+=("$name")
        last_try[$name]=$(failure retry "$number" "$name")
    done < "$runs/retry.failed"
fi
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
((${#kept[@]} == 0)) || {
    echo "failed: ${kept[*]}"
    for name in "${kept[@]}"; do
        printf '  %s:\n%s\n' "$name" "${last_try[$name]}"
    done
    exit 1
}
