#!/usr/bin/env bash
# case_ending_test.sh: the test command's reading of how a case ended, on a
# ctest run of cases that end each way: a real-time case is run again only
# when it missed a time bound; one that crashed, hung or reported a fault is
# not, and a case of no time bound is simply failed.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${DASHREC_BINARY_DIR:-/tmp}/case-ending.XXXXXX")
trap 'rm -rf "$work"' EXIT

# name, its kind (a real-time script, a real-time GoogleTest case or a plain
# script), what it does, its verdict.
cases=(
    "signal|realtime|echo started; kill -SEGV \$\$|fault"
    "child_crash|realtime|sh -c 'kill -SEGV \$\$'; exit \$?|fault"
    "child_quit|realtime|sh -c 'kill -QUIT \$\$'; exit \$?|fault"
    "handler_crash|realtime|echo 'signal 11 (Segmentation fault), address is 0x0 from 0x4011d6'; exit 1|fault"
    "timeout|realtime|echo waiting; sleep 300|fault"
    "assertion|realtime|printf ' 123\\t_ASSERT[Foo.cpp:12]expr:x != 0\\n'; exit 0|fault"
    "sanitizer|realtime|echo '==7==ERROR: AddressSanitizer: heap-use-after-free'; exit 1|fault"
    "fault_check|realtime|echo 'FAULT: the run failed a check that is no time bound'; exit 1|fault"
    "missed_bound|realtime|echo 'Expected: (elapsed) < (3000), actual: 3412 vs 3000'; exit 1|retry"
    "plain_failure|-|echo 'Value of: Parse(text)'; exit 1|failed"
    "case_missed_bound|realtime_case|echo 'actual: 3412 vs 3000'; echo '[  FAILED  ] 1 test'; exit 1|retry"
    "assertion_after_pass|realtime_case|echo '[  PASSED  ] 1 test.'; echo '_ASSERT[Foo.cpp:12]expr:x'; exit 0|fault"
    "crash_after_pass|realtime_case|echo '[  PASSED  ] 1 test.'; echo 'signal 11 (Segmentation fault)'; exit 1|fault"
)
{
    echo "cmake_minimum_required(VERSION 3.20)"
    echo "project(endings NONE)"
    echo "enable_testing()"
    echo "include($top/cmake/FaultReports.cmake)"
    for row in "${cases[@]}"; do
        IFS='|' read -r name kind command _ <<< "$row"
        # Launched and read as cmake/Dashrec.cmake's cases and scripts are.
        launcher= ending=DASHREC_SCRIPT_ENDING
        [[ $kind != realtime ]] || launcher=$top/host/scripts/realtime-script.sh
        [[ $kind != realtime_case ]] || ending=DASHREC_GTEST_ENDING
        # A bracket argument keeps the command's quotes and backslashes as written.
        echo "add_test(NAME $name COMMAND $launcher sh -c [==[$command]==])"
        # Only the case that waits runs into its time limit, however busy the machine.
        limit=120
        [[ $name != timeout ]] || limit=2
        echo "set_tests_properties($name PROPERTIES TIMEOUT $limit \${$ending})"
    done
} > "$work/CMakeLists.txt"
cmake -S "$work" -B "$work/build" > /dev/null
runs=$work/build/Testing/Temporary
mkdir -p "$runs"
! (cd "$work/build" && ctest -j "${#cases[@]}" > "$runs/first.out" 2>&1) || { echo "FAIL: every case passed" >&2; exit 1; }
cp "$runs/LastTest.log" "$runs/first.log"

source "$top/host/scripts/case-ending.sh"
realtime=$(printf '%s\n' "${cases[@]}" | awk -F'|' '$2 ~ /^realtime/ { print $1 }')
wrong=0
while IFS=: read -r number name; do
    wanted=$(printf '%s\n' "${cases[@]}" | awk -F'|' -v name="$name" '$1 == name { print $4 }')
    got=$(verdict first "$number" "$name")
    if [[ $got != "$wanted" ]]; then
        echo "FAIL: $name was read as \"$got\", not \"$wanted\"; it ended: $(ending first "$number" "$name")" >&2
        failure first "$number" "$name" >&2
        wrong=1
    fi
done < "$runs/LastTestsFailed.log"
passed=$(printf '%s\n' "${cases[@]}" | cut -d'|' -f1 | grep -vxFf <(cut -d: -f2 "$runs/LastTestsFailed.log") || true)
[[ -z $passed ]] || { echo "FAIL: these cases passed:" $passed >&2; exit 1; }
((wrong == 0))
echo "each of ${#cases[@]} endings read as it should be"
