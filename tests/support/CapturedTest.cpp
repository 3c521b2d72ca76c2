#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// What reaches the case's own output, where a fault's report fails it, when
// `printed` goes to a captured stream: the capture runs in a child whose
// standard output and error are a file.
std::string ThroughCapture(bool toStderr, const std::string& printed)
{
    const char* out = "/tmp/captured.txt";
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0 || dup2(fd, STDERR_FILENO) < 0)
            _exit(98);
        if (toStderr) {
            testing::internal::CaptureStderr();
            std::fputs(printed.c_str(), stderr);
            testsupport::CapturedStderr();
        } else {
            testing::internal::CaptureStdout();
            std::fputs(printed.c_str(), stdout);
            std::fflush(stdout);
            testsupport::CapturedStdout();
        }
        _exit(0);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return testsupport::ReadFile(out);
}

TEST(Captured, AFaultsReportIsPrintedAgainAndNothingElse)
{
    const struct {
        bool toStderr;
        std::string printed;
        std::string kept; // what reaches the case's output
    } cases[] = {
        {false, "[Pref]Save 1\r\n", ""},
        {false, "[Pref]Save 1\r\n{2026/12/15-16:00:00:000000}_ASSERT[Pref.cpp:12]expr:x\r\n",
            "{2026/12/15-16:00:00:000000}_ASSERT[Pref.cpp:12]expr:x\r\n"},
        {false, "[Pref]Save 1\nsignal 11 (Segmentation fault)\n", "signal 11 (Segmentation fault)\n"},
        {true, "engine: stopped\n", ""},
        {true, "engine: stopped\nWARNING: ThreadSanitizer: data race (pid=7)\n  Write of size 4\n",
            "WARNING: ThreadSanitizer: data race (pid=7)\n  Write of size 4\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ThroughCapture(c.toStderr, c.printed), c.kept) << c.printed;
}

} // namespace
