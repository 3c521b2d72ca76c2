// A child of RunInChild that crashed, hung or reported a fault fails the case
// as a fault, whatever its status: a failed assertion ends the program with
// status 0, and the crash handler with 1. A sound child's status is the
// caller's to judge.

#include "dashrec/core/CrashLog.h"
#include "dashrec/core/SDDebug.h"
#include "tests/runmode/Harness.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using runmode::RunInChild;

// What RunInChild reported of a child running `body`, each failure's message
// on lines of its own; its status in `status`.
std::string Reported(const std::function<void()>& body, int timeoutMs, int& status)
{
    testing::TestPartResultArray failures;
    {
        testing::ScopedFakeTestPartResultReporter reporter(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        status = RunInChild(body, {}, timeoutMs);
    }
    std::string text;
    for (int i = 0; i < failures.size(); ++i)
        text += std::string(failures.GetTestPartResult(i).message()) + "\n";
    return text;
}

TEST(RunInChild, FailsAsAFaultAChildThatCrashedHungOrReportedOne)
{
    const struct {
        const char* what;
        std::function<void()> body;
        int status;
        // Each must stand in the report, which is empty where none is given.
        std::vector<std::string> reported;
        int timeoutMs = 5000;
    } cases[] = {
        {"a sound end", [] { _exit(7); }, 7, {}},
        {"a failed assertion", [] { VK_ASSERT(1 + 1 == 3); }, -1,
         {"FAULT: the child reported a fault", "_ASSERT[HarnessTest.cpp:"}},
        {"the crash handler's end",
         [] {
             installSignal(SIGSEGV);
             raise(SIGSEGV);
         },
         -1, {"FAULT: the child reported a fault", "signal 11 (Segmentation fault)"}},
        {"a sanitizer's report",
         [] {
             std::fputs("==7==ERROR: AddressSanitizer: heap-use-after-free on address 0x602000000010\n", stderr);
             std::fputs("    #0 0x4011d6 in Parse Parser.cpp:42\n", stderr);
             _exit(1);
         },
         -1, {"FAULT: the child reported a fault", "heap-use-after-free", "#0 0x4011d6 in Parse"}},
        {"a signal", [] { raise(SIGKILL); }, -1, {"FAULT: the child ended on signal 9"}},
        {"a hang",
         [] {
             std::puts("waiting");
             std::fflush(stdout);
             pause();
         },
         -1, {"FAULT: the child did not end within " + std::to_string(testsupport::HangBound(1000)) + " ms",
             "\nwaiting\n"},
         1000},
    };
    for (const auto& c : cases) {
        int status = 0;
        std::string report = Reported(c.body, c.timeoutMs, status);
        EXPECT_EQ(status, c.status) << c.what;
        if (c.reported.empty()) {
            EXPECT_EQ(report, "") << c.what;
        }
        for (const std::string& line : c.reported)
            EXPECT_NE(report.find(line), std::string::npos) << c.what << ": no \"" << line << "\" in:\n" << report;
    }
}

} // namespace
