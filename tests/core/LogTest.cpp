// The log line and the assertion report.

#include "dashrec/core/SDDebug.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

using testsupport::UtcTime;

// Setting TZ to UTC and calling tzset makes the local-time prefix match the UTC instant the cases
// build.
class Log : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

TEST_F(Log, LineEndsInCrLfInPlaceOfItsLastCharacter)
{
    // The last argument appears in the prefix as microseconds, zero-padded to six digits (123
    // becomes 000123).
    const timeval at = UtcTime(2024, 5, 17, 10, 22, 33, 123);
    const struct {
        const char* text;
        std::string line;
    } cases[] = {
        { "[SdCard]SetFormatNeeded\n", "{2024/05/17-10:22:33:000123}[SdCard]SetFormatNeeded\r\n" },
        { "no line feed", "{2024/05/17-10:22:33:000123}no line fee\r\n" },
        { "", "{2024/05/17-10:22:33:000123\r\n" },
    };
    char line[vk::SDDebug::BUFFER_SIZE];
    // CR LF replaces the last character of the whole line: a trailing newline becomes CR LF,
    // otherwise a real character is lost ("feed" becomes "fee"), and with empty text the prefix's
    // closing brace is lost.
    for (const auto& c : cases) {
        size_t length = vk::SDDebug::FormatLine(line, sizeof(line), at, "%s", c.text);
        EXPECT_EQ(std::string(line, length), c.line);
    }
}

TEST_F(Log, LongTextIsCutToTheBuffer)
{
    std::string text(5000, 'a');
    char line[vk::SDDebug::BUFFER_SIZE];
    // 5000 characters overflow the buffer, so the line is cut to BUFFER_SIZE - 3 counted bytes,
    // with CR LF as its last two bytes and a NUL after them.
    size_t length = vk::SDDebug::FormatLine(line, sizeof(line), timeval { 0, 0 }, "%s", text.c_str());
    EXPECT_EQ(length, vk::SDDebug::BUFFER_SIZE - 3) << "prefix and text keep fewer than BUFFER_SIZE - 3 characters";
    EXPECT_EQ(line[length - 2], '\r');
    EXPECT_EQ(line[length - 1], '\n');
    EXPECT_EQ(line[length], '\0');
}

TEST_F(Log, LineWithoutCardIsFollowedByTheNotWritableLine)
{
    vk::SDDebug* log = vk::SDDebug::Inst();
    log->Init();
    ::testing::internal::CaptureStdout();
    // After Init with no card present, Print still echoes the line to stdout and follows it with a
    // line saying the log is not writable.
    log->Print("[Test]%d\n", 42);
    std::string out = testsupport::CapturedStdout();
    EXPECT_NE(out.find("}[Test]42\r\n[SDDebug]_writable == false return\r\n"), std::string::npos) << out;
}

TEST(LogDeathTest, FailedAssertionIsReportedAndEndsTheProgramWithStatusZero)
{
    const char* report = "/tmp/assert.txt";
    auto start = std::chrono::steady_clock::now();
    // Inside the death-test child, stdout is redirected into the report file, so the assertion's
    // output can be read after the child exits.
    EXPECT_EXIT(
        {
            int fd = open(report, O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, STDOUT_FILENO);
            int answer = 41;
            VK_ASSERT(answer == 42 && "100% sure");
        },
        ::testing::ExitedWithCode(0), "");
    auto waited = std::chrono::steady_clock::now() - start;
    // A failed assertion keeps the process alive for at least about 0.9 s before it exits with
    // status 0.
    EXPECT_GE(waited, std::chrono::milliseconds(900));

    std::string out = testsupport::ReadFile(report);
    // The report carries the source file name, a line number and the expression text exactly as
    // written, including its quotes and percent sign.
    EXPECT_NE(out.find("}_ASSERT[LogTest.cpp:76]expr:answer == 42 && \"100% sure\"\r\n"), std::string::npos) << out;
}

} // namespace
