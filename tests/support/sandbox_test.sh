#!/usr/bin/env bash
# sandbox_test.sh: the sandbox as every test's launcher. It ends as its
# command does, on the command's signal when one ended it, so that ctest
# sees a crash inside as one; and inside, whose /tmp is its own, a caller's
# TMPDIR (pam_tmpdir's /tmp/user/UID) names no folder that is not there.
set -euo pipefail
sandbox=$(dirname "$0")/../../host/sandbox/sandbox.sh
# Sandboxes of their own, which no other sandbox on the machine sweeps, nor
# they another's.
DASHREC_SANDBOX_DIR=$(mktemp -d /var/tmp/sandbox-test.XXXXXX)
export DASHREC_SANDBOX_DIR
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

# A sandbox whose keeper was killed with it (a kill of every process) leaves
# its folders, its card's loop devices and the card's server: the next
# sandbox removes what a dead one left, never what a live one holds.
card=$(dirname "$0")/../../host/card/card.sh
# Under the machine's /tmp, which a sandbox sees where it was handed a path in it.
work=$(mktemp -d /tmp/sandbox-test.XXXXXX)
trap 'kill "$live" 2>/dev/null; wait "$live" || true; rm -rf "$work" "$DASHREC_SANDBOX_DIR"' EXIT
# The folder is handed over so that the sandbox keeps it in reach.
"$sandbox" sh -c 'echo "${DASHREC_HOST_DIR%/host}" > "$1/live"; exec sleep 1000' live "$work" &
live=$!
# A card in its own /tmp, mounted, and an eMMC whose image lies in the
# machine's. The sandbox lists their loop devices and lives until each one's
# attachment is noted here (its sequence number, which the device's release
# or next attachment changes): once dead, any sandbox's start may sweep it.
with_card=
[[ $(id -u) != 0 ]] || with_card="$card make /tmp/sd.img 64 && $card attach sd /tmp/sd.img &&
    mkfs.vfat /dev/mmcblk1p1 > /dev/null && mkdir /mnt/extsd && mount /dev/mmcblk1p1 /mnt/extsd &&
    $card make \"\$1/emmc.img\" 64 && $card attach emmc \"\$1/emmc.img\" &&
    cat \"\$DASHREC_HOST_DIR\"/card/nodes/* > \"\$1/card.new\" && mv \"\$1/card.new\" \"\$1/card\" &&
    until [ -e \"\$1/noted\" ]; do sleep 0.1; done;"
# The keeper's id is in the sandbox's folder's name.
"$sandbox" sh -c "root=\${DASHREC_HOST_DIR%/host}; echo \"\$root\" > \"\$1/dead\"; $with_card
    owner=\${root##*/dashrec-sandbox.}; kill -KILL \$PPID \${owner%%-*}" dead "$work" 2>/dev/null &
killed=$!
: > "$work/attached"
if [[ -n $with_card ]]; then
    until [[ -e $work/card ]]; do
        kill -0 "$killed" 2>/dev/null || fail "the sandbox to kill ended before its card was attached"
        sleep 0.1
    done
    # The card's disk and partition, each on a loop device of its own, and the eMMC's.
    for loop in $(awk '{ print substr($3, 6) }' "$work/card" | sort -u); do
        echo "$loop $(cat "/sys/block/$loop/diskseq")"
    done > "$work/attached"
fi
touch "$work/noted"
wait "$killed" || true
until [[ -s $work/live ]]; do
    kill -0 "$live" 2>/dev/null || fail "the live sandbox ended"
    sleep 0.1
done
dead=$(cat "$work/dead")
servers=$(pgrep -x cardfs || true)
"$sandbox" true
[[ ! -e $dead ]] || fail "a dead sandbox's folder was left: $dead"
for server in $servers; do
    ! grep -qF "$dead/" "/proc/$server/cmdline" 2>/dev/null || fail "a dead sandbox's card server was left: $server"
done
while read -r loop attached; do
    [[ $(cat "/sys/block/$loop/diskseq") != "$attached" ]] ||
        fail "a dead sandbox's card left $loop on $(cat "/sys/block/$loop/loop/backing_file")"
done < "$work/attached"
[[ -d $(cat "$work/live") ]] || fail "a live sandbox's folder was swept"
echo "a dead sandbox's folders and loop devices ($(cut -d' ' -f1 "$work/attached" | paste -sd' ')) swept, a live one's kept"

# Sandboxes that start at once sweep at once: none may trip over what
# another's sweep took away meanwhile, and together they leave nothing.
gone=999999999-$$ # no process has that id
for i in $(seq 20); do
    root=$(mktemp -d "$DASHREC_SANDBOX_DIR/dashrec-sandbox.$gone.XXXXXX")
    mkdir -p "$root/host/card/nodes" "$root/tmp/logs"
    touch "$root/tmp/logs/"{1..500}
    # A card of its own that is gone: no loop device of the machine is touched.
    echo "/tmp/sd.img 1048576 /dev/loop$i" > "$root/host/card/nodes/mmcblk1p1"
    stage=$(mktemp -d "$DASHREC_SANDBOX_DIR/dashrec-stage.$gone.XXXXXX")
    mkdir "$stage/dev" "$stage/sys" "$stage/tmp"
done
sweeps=()
for i in $(seq 8); do
    "$sandbox" true 2> "$work/sweep$i" &
    sweeps+=($!)
done
for i in "${!sweeps[@]}"; do
    wait "${sweeps[$i]}" || fail "a sandbox that swept beside others ended with $?: $(cat "$work/sweep$((i + 1))")"
done
! grep . "$work"/sweep* || fail "sandboxes that swept beside others complained"
left=$(find "$DASHREC_SANDBOX_DIR" -maxdepth 1 -name "dashrec-*.$gone.*")
[[ -z $left ]] || fail "sweeps beside each other left: $left"
echo "8 sandboxes started at once swept 20 dead ones' folders"
