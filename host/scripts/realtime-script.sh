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
    kill -n "$((status - 128))" $$
fi
# A signal that does not end a shell: the status says it.
exit "$status"
