/*
 * Gives the tests shared helpers: source and build directories read from environment variables
 * with "." as fallback, file, shell and /proc thread-name helpers, polling with a deadline, and
 * timeval builders from calendar fields. Captured output takes one path: gtest's captured text
 * goes through PrintedAgain, which finds a fault report with FaultReportIn and writes only that
 * back to the real stream. A fault printed while capture was on therefore still reaches the case's
 * own output. The report pattern is built once, on first use, from two pattern files under
 * Source()/cmake.
 */
#include "tests/support/TestSupport.h"

#include "common/Calendar.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace testsupport {

namespace {

std::string Env(const char* name, const char* otherwise)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : otherwise;
}

// Non-empty lines from both files are joined with '|' into one POSIX extended regex, built on the
// first call and kept for the process. A missing file fails the current test, but the regex is
// still built from the other file.
const std::regex& FaultReport()
{
    static const std::regex report = [] {
        std::string any;
        for (const char* name : {"sanitizer-reports.txt", "fault-reports.txt"}) {
            std::ifstream patterns(Source() + "/cmake/" + name);
            EXPECT_TRUE(patterns.good()) << "no " << name << " in " << Source();
            for (std::string pattern; std::getline(patterns, pattern);)
                if (!pattern.empty())
                    any += (any.empty() ? "" : "|") + pattern;
        }
        return std::regex(any, std::regex::extended);
    }();
    return report;
}

// Returns the whole capture so callers can still search it, while only the report part is printed.
std::string PrintedAgain(const std::string& captured, FILE* stream)
{
    std::string report = FaultReportIn(captured);
    std::fputs(report.c_str(), stream);
    std::fflush(stream);
    return captured;
}

} // namespace

std::string Source()
{
    return Env("DASHREC_SOURCE_DIR", ".");
}

std::string Binary()
{
    return Env("DASHREC_BINARY_DIR", ".");
}

std::string CardTool()
{
    return Source() + "/host/card/card.sh";
}

int Shell(const std::string& command)
{
    // Returns std::system's raw wait status, not the exit code itself.
    return std::system(command.c_str());
}

std::string ReadFile(const std::string& path)
{
    // A file that cannot be opened gives an empty string.
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

bool Exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    // Searching again from one past each hit counts overlapping matches: "aa" occurs 3 times in
    // "aaaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

std::string ShimLog()
{
    return ReadFile(Env("DASHREC_HOST_DIR", ".") + "/shims.log");
}

std::map<int, std::string> ThreadNames()
{
    std::map<int, std::string> names;
    DIR* dir = opendir("/proc/self/task");
    // Ends at once when the directory cannot be opened; "." and ".." parse as 0 and are skipped.
    while (dirent* entry = dir != nullptr ? readdir(dir) : nullptr) {
        int tid = std::atoi(entry->d_name);
        if (tid == 0)
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::getline(comm, names[tid]);
    }
    if (dir != nullptr)
        closedir(dir);
    return names;
}

int ThreadsNamed(const std::string& name)
{
    int count = 0;
    for (const auto& thread : ThreadNames())
        count += thread.second == name;
    return count;
}

int HangBound(int ms)
{
    // DASHREC_HANG_FACTOR is a build-time constant that scales every hang bound.
    return ms * DASHREC_HANG_FACTOR;
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is checked before any sleep and again after each 10 ms pause, so false comes
    // only when it still fails after the deadline has passed.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string FaultReportIn(const std::string& text)
{
    const int explaining = 20;
    std::istringstream lines(text);
    std::string report;
    int kept = 0;
    // Lines before the first match of a fault pattern are dropped. From that match on, the line
    // and the ones after it are kept whatever they hold, up to 20 lines, each ended with "\n".
    for (std::string line; kept < explaining && std::getline(lines, line);) {
        if (kept == 0 && !std::regex_search(line, FaultReport()))
            continue;
        report += line + "\n";
        ++kept;
    }
    return report;
}

std::string CapturedStdout()
{
    return PrintedAgain(testing::internal::GetCapturedStdout(), stdout);
}

std::string CapturedStderr()
{
    return PrintedAgain(testing::internal::GetCapturedStderr(), stderr);
}

void SleepSeconds(double seconds)
{
    // Truncates to whole milliseconds: 0.0015 s sleeps 1 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
}

void UseReplayEncoding()
{
    // Replay loops live under the build directory; both variables are set with overwrite on.
    std::string loops = Binary() + "/soc-replay";
    mkdir(loops.c_str(), 0755);
    setenv("DASHREC_SOC_VENC", "replay", 1);
    setenv("DASHREC_SOC_REPLAY_DIR", loops.c_str(), 1);
}

timeval LocalTime(int year, int month, int day, int hour, int minute, int second, long usec)
{
    // Seconds come from the calendar helpers, and microseconds are passed through unchanged.
    return timeval { calendar::LocalSeconds(year, month, day, hour, minute, second), usec };
}

timeval UtcTime(int year, int month, int day, int hour, int minute, int second, long usec)
{
    return timeval { calendar::UtcSeconds(year, month, day, hour, minute, second), usec };
}

} // namespace testsupport
