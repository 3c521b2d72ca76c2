# How a test's output fails it, whatever its status: what begins a fault's
# report, one extended regular expression a line, in the program's own words
# (cmake/fault-reports.txt: its failed assertion, which ends it with status
# 0, and its crash handler's line) and in a sanitizer's
# (cmake/sanitizer-reports.txt; ThreadSanitizer's report does not end the
# program). host/scripts/case-ending.sh reads the same files line by line.
#
# DASHREC_GTEST_ENDING: the properties of a GoogleTest case, which passes
# only when GoogleTest says so and no report was printed.
# DASHREC_SCRIPT_ENDING: those of a script, which passes on its status and
# the same condition.
set(DASHREC_FAULT_REPORTS_FILES ${CMAKE_CURRENT_LIST_DIR}/sanitizer-reports.txt
  ${CMAKE_CURRENT_LIST_DIR}/fault-reports.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${DASHREC_FAULT_REPORTS_FILES})

# One alternative of them all. Read whole, not as a list, whose items a
# pattern's brackets would join. CTest matches it against the whole output,
# where "^" is its start only: a pattern of a line's start matches after any
# line's end.
set(DASHREC_FAULT_REPORTS "")
foreach(file ${DASHREC_FAULT_REPORTS_FILES})
  file(READ ${file} patterns)
  string(APPEND DASHREC_FAULT_REPORTS "${patterns}")
endforeach()
string(STRIP "${DASHREC_FAULT_REPORTS}" DASHREC_FAULT_REPORTS)
string(REPLACE "\n" "|" DASHREC_FAULT_REPORTS "${DASHREC_FAULT_REPORTS}")
string(REGEX REPLACE "(^|[|])\\^" "\\1(^|\n)" DASHREC_FAULT_REPORTS "${DASHREC_FAULT_REPORTS}")

set(DASHREC_GTEST_ENDING PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] 1 test"
  FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]|${DASHREC_FAULT_REPORTS}")
set(DASHREC_SCRIPT_ENDING FAIL_REGULAR_EXPRESSION "${DASHREC_FAULT_REPORTS}")
