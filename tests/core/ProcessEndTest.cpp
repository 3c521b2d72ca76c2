// The program's end: it never waits on what its threads still hold.

#include "dashrec/core/ProcessEnd.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>
#include <unistd.h>

namespace {

// A thread that writes a file on a card that stopped answering holds the
// file's stream for as long as the card does; the end flushes what the
// program printed and goes. The alarm stands for the power a held end never
// sees cut.
TEST(ProcessEndDeathTest, AStreamHeldByAnotherThreadDoesNotHoldTheEnd)
{
    EXPECT_EXIT(
        {
            FILE* file = std::tmpfile();
            std::thread([file] {
                flockfile(file);
                for (;;)
                    pause();
            }).detach();
            usleep(100 * 1000);
            std::fputs("the last line", stdout);
            alarm(20);
            vk::EndProcess(7);
        },
        ::testing::ExitedWithCode(7), "");
}

} // namespace
