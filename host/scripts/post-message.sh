#!/usr/bin/env bash
# post-message.sh WND CMD [PARAM1 [PARAM2]]: posts one message on the device's
# message bus, as one of its threads would.
set -euo pipefail
le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) $((($1 >> 16) & 255)) $((($1 >> 24) & 255)); }
# One write of the whole message: socat sends each read of its input as a
# datagram, and a message cut in two is two messages, the second garbage.
message=
for field in "$1" "$2" "${3:-0}" "${4:-0}" 0 0; do
    message+=$(le32 "$field")
done
printf "$message" | socat -u - UNIX-SENDTO:/tmp/uds_11
