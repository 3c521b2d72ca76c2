#!/bin/sh
# nmea_logs_test.sh FOLDER: the captured NMEA logs that the GPS cases replay are
# in FOLDER; where they are not, says what is missing and where it goes.
for log in "$1"/*.log; do
    [ -f "$log" ] && [ -f "$log.chk" ] && exit 0
done
echo "the captured NMEA logs are missing: no *.log with its *.log.chk in $1." \
    "Put them there (../shared/testdata/nmea from the tree's root), or name their folder in" \
    "DASHREC_NMEA_LOGS (environment or CMake cache) and build again."
exit 1
