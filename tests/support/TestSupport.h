#pragma once
// What tests of every folder need: the tree's and the build's folders, files
// and shell commands, waiting for a condition, the encoders on pre-encoded
// loops, and points in calendar time.

#include <sys/time.h>
#include <unistd.h>

#include <cstddef>
#include <functional>
#include <map>
#include <string>

namespace testsupport {

// The source tree and the build folder, as the test's environment names them.
std::string Source();
std::string Binary();
// The SD card's stand-in in the sandbox (host/card/card.sh).
std::string CardTool();

// The status of a shell command, as std::system gives it.
int Shell(const std::string& command);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);
bool Exists(const std::string& path);
// How often `what` stands in `text`.
size_t Count(const std::string& text, const std::string& what);
// What the sandbox's shims of absent programs were called with, one call a line.
std::string ShimLog();

// The name of each thread of this process, by its id.
std::map<int, std::string> ThreadNames();
// How many threads of this process bear `name`.
int ThreadsNamed(const std::string& name);

// A bound that only guards against a hang, `ms` in the plain build, in this
// build: as long as a case's time limit is against the plain build's
// (cmake/Dashrec.cmake). Missing it is a fault.
int HangBound(int ms);

// Waits up to `timeoutMs` for `done`; whether it came.
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 3000);

// The lines of `text` from its first report of a fault on (a failed
// assertion, the crash handler's line, a sanitizer's report: the patterns of
// cmake/FaultReports.cmake), with those after it that explain it (a
// sanitizer's stack); empty without one.
std::string FaultReportIn(const std::string& text);

// GoogleTest's captured standard output and error. A fault's report in them
// is printed again on the stream it came from, so that it still fails the
// case.
std::string CapturedStdout();
std::string CapturedStderr();

// The mark of a check that is no time bound, streamed first into its
// message: `EXPECT_EQ(BoxWalk(path), "") << testsupport::kFault << "...";`.
// Its failure prints a line beginning "FAULT: ", which the test command
// reads as a fault (host/scripts/case-ending.sh): a real-time case that
// fails so is never run again, as a crash or a sanitizer's report is not.
// What a loaded machine alone can make a check miss (a deadline, a frame
// rate, a count of frames in a duration) stays unmarked and is retried.
inline constexpr char kFault[] = "FAULT: ";

void SleepSeconds(double seconds);

// The encoders replay loops kept in the build ("soc-replay"), made once.
void UseReplayEncoding();

// A calendar time in the local time zone, and one in UTC.
timeval LocalTime(int year, int month, int day, int hour, int minute, int second, long usec = 0);
timeval UtcTime(int year, int month, int day, int hour, int minute, int second, long usec = 0);

} // namespace testsupport

// A death test of a statement that ends its process on purpose. What the
// statement prints on standard output (an assertion's report, the crash
// handler's line) goes to standard error, which the death test reads and
// shows only when it fails: in the case's own output it would be a fault's
// report, which fails any case (cmake/FaultReports.cmake).
#define EXPECT_OWN_EXIT(statement, predicate, regex)                                               \
    EXPECT_EXIT(                                                                                   \
        {                                                                                          \
            dup2(STDERR_FILENO, STDOUT_FILENO);                                                    \
            statement;                                                                             \
        },                                                                                         \
        predicate, regex)
