#!/usr/bin/env bash
# assertion_crash.sh FUZZER: runs the target as the suite runs every fuzz
# target, from a seed that fails its assertion. Passes only when libFuzzer
# reports a crash, the assertion's report is on standard error, and the
# failing input is saved as the crash file.
set -uo pipefail
fuzzer=$(realpath "$1")
runner=$(dirname "$(realpath "${BASH_SOURCE[0]}")")/run_fuzz.sh
work=$(mktemp -d "${TMPDIR:-/dev/shm}/assertion.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
printf 'ASSERT this' > seed
"$runner" "$fuzzer" 5 seed 2> stderr
status=$?

fail() {
    echo "FAIL: $*"
    cat stderr
    exit 1
}
[[ $status -ne 0 ]] || fail "the run ended with status 0"
grep -q '_ASSERT\[AssertionFuzz.cpp:[0-9]*\]expr:' stderr || fail "no assertion report on standard error"
grep -q 'ERROR: libFuzzer: deadly signal' stderr || fail "libFuzzer reported no crash"
crash=$(compgen -G "$(basename "$fuzzer")-crash-*" | head -n 1)
[[ -n $crash ]] || fail "no crash file"
cmp -s "$crash" seed || fail "the crash file is not the failing input"
echo "crash kept: $crash"
