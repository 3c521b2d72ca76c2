#!/usr/bin/env bash
# sandbox_test.sh: the sandbox as every test's launcher. It ends as its
# command does, on the command's signal when one ended it, so that ctest
# sees a crash inside as one; and inside, whose /tmp is its own, a caller's
# TMPDIR (pam_tmpdir's /tmp/user/UID) names no folder that is not there.
set -euo pipefail
sandbox=$(dirname "$0")/../../host/sandbox/sandbox.sh
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# How the sandbox running the shell command ended, as its parent sees it:
# a status, or minus the signal.
ended() { # COMMAND
    python3 -c 'import subprocess, sys; print(subprocess.run(sys.argv[1:], stderr=subprocess.DEVNULL).returncode)' \
        "$sandbox" sh -c "$1"
}
while read -r expected command; do
    [[ $(ended "$command") == "$expected" ]] || fail "the sandbox running \"$command\" ended with $(ended "$command")"
done <<'CASES'
0 true
3 exit 3
139 exit 139
-11 kill -SEGV $$
-6 kill -ABRT $$
-9 kill -KILL $$
CASES
echo "the sandbox ends as its command does"

made=$(TMPDIR=/tmp/user/$(id -u) "$sandbox" mktemp -d) || fail "no temporary folder inside"
[[ $made == /tmp/* ]] || fail "the temporary folder $made is not the sandbox's"
echo "a temporary folder inside: $made"
