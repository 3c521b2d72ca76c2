# case-ending.sh, sourced: how the test command reads the end of a case in a
# ctest run TRY, from the run's console and log kept as $runs/TRY.out and
# $runs/TRY.log, with the real-time cases' names, one a line, in $realtime.

# What a fault prints wherever it comes from, in a case's output: a report
# that fails any case (cmake/FaultReports.cmake: a sanitizer's, the program's
# failed assertion and its crash handler's line), and a check that failed as
# no time bound does ("FAULT: ", tests/support/TestSupport.h).
case_reports="$(cat "$(dirname "${BASH_SOURCE[0]}")"/../../cmake/{sanitizer,fault}-reports.txt | paste -sd'|')"
case_reports+='|^FAULT: '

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
    outputs "$1" | awk -v name="$2" -v report="$case_reports" '
        index($0, name "\t") == 1 && substr($0, length(name) + 2) ~ report { found = 1 }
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

# What becomes of case NUMBER, NAME, failed in run TRY: "retry" (a real-time
# case that missed a time bound), "fault" (a real-time case that ended on a
# signal, ran into its time limit or reported a fault: a race or a deadlock
# shows so, and a retry would hide it), or "failed".
verdict() { # TRY NUMBER NAME
    grep -qxF "$3" <<< "$realtime" || { echo failed; return; }
    case $(ending "$@") in
    Timeout | Exception*) echo fault ;;
    Failed) if reported "$1" "$3"; then echo fault; else echo retry; fi ;;
    *) echo failed ;; # not run: what it needed failed
    esac
}

# What case NUMBER, NAME, printed as its failure in run TRY, indented: each
# GoogleTest failure, script's "FAIL: " and fault's report with the lines
# that explain it,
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
    outputs "$1" | awk -v name="$3" -v report="$case_reports" -v ended="${ended:-Failed}" -v seconds="$seconds" \
        -v waited="$waited" '
        index($0, name "\t") == 1 { line[++n] = substr($0, length(name) + 2) }
        END {
            printed = 0
            for (i = 1; i <= n && printed < 20; ++i) {
                if (line[i] !~ /: Failure$/ && line[i] !~ /^FAIL: / && line[i] !~ report)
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
