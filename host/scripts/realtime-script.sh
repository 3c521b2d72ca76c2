#!/usr/bin/env bash
# realtime-script.sh COMMAND [ARGS...]: runs a real-time script case
# (cmake/Dashrec.cmake) and ends as it did, but where a shell's status says
# that what it ran died of a signal (128 + the signal's number), this ends on
# that signal: ctest and the test command see a crash, which is never run
# again, not a check that failed, which may be a time bound missed.
status=0
"$@" || status=$?
if ((status > 128 && status <= 128 + 64)); then
    # What crashed left its own core.
    ulimit -c 0
    # Ended by a process of its own: a shell cannot end on a signal it was
    # started ignoring (SIGQUIT, SIGINT in the background), nor undo that.
    # A signal that ends no process leaves the status.
    exec python3 -c 'import os, signal, sys
number = int(sys.argv[1])
if number not in (signal.SIGKILL, signal.SIGSTOP):
    signal.signal(number, signal.SIG_DFL)
os.kill(os.getpid(), number)
sys.exit(128 + number)' "$((status - 128))"
fi
exit "$status"
