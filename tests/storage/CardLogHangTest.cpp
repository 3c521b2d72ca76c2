// The card log and the write counters while the card does not answer. While
// "card.hangs" is in the sandbox's host folder every open and write of a
// file on the card waits, as the board's kernel holds each call on a card
// that stopped answering (this binary links with --wrap=open64,--wrap=pwrite64);
// the sandbox's sync waits the same way. While "card.fails" is there, every
// write on the card fails as a card's I/O error does.

#include "CardFixture.h"

#include "dashrec/core/CLogger.h"
#include "dashrec/core/SDDebug.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <limits.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string HangsMarker()
{
    return std::string(std::getenv("DASHREC_HOST_DIR")) + "/card.hangs";
}

std::string FailsMarker()
{
    return std::string(std::getenv("DASHREC_HOST_DIR")) + "/card.fails";
}

std::atomic<int> gHeld { 0 };

bool OnTheCard(const char* path)
{
    return std::string(path).rfind("/mnt/extsd/", 0) == 0;
}

void WaitWhileTheCardHangs(const char* path)
{
    if (!OnTheCard(path))
        return;
    gHeld++;
    while (access(HangsMarker().c_str(), F_OK) == 0)
        usleep(10 * 1000);
    gHeld--;
}

} // namespace

extern "C" int __real_open64(const char* path, int flags, ...);
extern "C" int __wrap_open64(const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    WaitWhileTheCardHangs(path);
    return __real_open64(path, flags, mode);
}

extern "C" ssize_t __real_pwrite64(int fd, const void* data, size_t length, off_t offset);
extern "C" ssize_t __wrap_pwrite64(int fd, const void* data, size_t length, off_t offset)
{
    char path[PATH_MAX] = {};
    if (readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof(path) - 1) > 0) {
        WaitWhileTheCardHangs(path);
        if (OnTheCard(path) && access(FailsMarker().c_str(), F_OK) == 0) {
            errno = EIO;
            return -1;
        }
    }
    return __real_pwrite64(fd, data, length, offset);
}

namespace {

using testsupport::Count;
using testsupport::WaitFor;
using testsupport::WriteFile;

// Calls whose end is awaited: long enough for any machine, short enough to fail a hung one.
const int HANG_BOUND_MS = 30000;

// Standard output goes nowhere while it lasts: floods of lines are not the test's output.
class Silenced {
public:
    Silenced() : _saved(dup(STDOUT_FILENO))
    {
        std::fflush(stdout);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    ~Silenced()
    {
        std::fflush(stdout);
        dup2(_saved, STDOUT_FILENO);
        close(_saved);
    }

private:
    int _saved;
};

// The card log as the card holds it: each valid block's lines, unscrambled.
std::string CardLogText()
{
    char plain[256];
    for (int byte = 0; byte < 256; ++byte)
        plain[static_cast<unsigned char>(vk::SDDebug::Encode(static_cast<unsigned char>(byte)))] = static_cast<char>(byte);
    std::string text;
    auto block = std::make_unique<vk::CLogger::Logger>();
    for (int n = 0; n < vk::CLogger::BLOCK_COUNT; ++n) {
        *block = fixture::ReadAt<vk::CLogger::Logger>(fixture::LOG_FILE, n * 65536L);
        if (!block->IsValid() || block->offset <= 0)
            continue;
        for (int i = 0; i < block->offset; ++i)
            text += plain[static_cast<unsigned char>(block->data[i])];
    }
    return text;
}

class HungCard : public ::testing::Test {
protected:
    void SetUp() override
    {
        fixture::MakeRingFile(fixture::LOG_FILE);
        fixture::MakeRingFile(fixture::COUNTER_FILE);
        _log->Init();
        _log->Start();
        _log->SetTotalFiles(15523840, 100, 20);
    }
    // The card answers again, whatever the case found.
    void TearDown() override
    {
        Answer();
        unlink(FailsMarker().c_str());
    }

    void Hang() { WriteFile(HangsMarker(), ""); }
    void Answer() { unlink(HangsMarker().c_str()); }

    // `threads` threads log `lines` lines each, tagged "[Flood]thread.line", of
    // nearly 2000 characters, as the card hangs; whether they all returned.
    bool FloodWhileHung(int threads, int lines)
    {
        Silenced quiet;
        std::atomic<int> done { 0 };
        std::vector<std::thread> loggers;
        std::string filler(1960, '.');
        for (int t = 0; t < threads; ++t) {
            loggers.emplace_back([&, t] {
                for (int i = 0; i < lines; ++i)
                    _log->Print("[Flood]%d.%d%s\n", t, i, filler.c_str());
                done++;
            });
        }
        bool returned = WaitFor([&] { return done == threads; }, HANG_BOUND_MS);
        bool stillHung = testsupport::Exists(HangsMarker());
        Answer(); // a logger held on the card goes on once it answers
        for (std::thread& logger : loggers)
            logger.join();
        return returned && stillHung;
    }

    vk::SDDebug* _log = vk::SDDebug::Inst();
};

TEST_F(HungCard, LinesLoggedMeanwhileReachTheCardWhenItAnswers)
{
    _log->Print("[Test]before the hang\n");
    Hang();
    // 1800 lines fill 56 blocks: the ring holds them all while the card hangs.
    ASSERT_TRUE(FloodWhileHung(3, 600)) << "a line waited for the card";
    vk::CLogger::Inst()->WriteCurrent();
    std::string card = CardLogText();
    EXPECT_EQ(Count(card, "}[Test]before the hang\r\n"), 1u);
    EXPECT_EQ(Count(card, "}[Flood]"), 1800u);
    EXPECT_EQ(Count(card, "lines dropped"), 0u);
}

TEST_F(HungCard, WhatTheRingCannotHoldIsDroppedCountedAndReportedOnceTheCardAnswers)
{
    Hang();
    // 4500 lines fill 141 blocks, more than two turns of the ring.
    ASSERT_TRUE(FloodWhileHung(3, 1500)) << "a line waited for the card";
    vk::CLogger* logger = vk::CLogger::Inst();
    // The card takes the blocks that were kept, then the line that counts the others.
    logger->WriteCurrent();
    logger->WriteCurrent();
    std::string card = CardLogText();
    size_t kept = Count(card, "}[Flood]");
    EXPECT_GT(kept, 1800u);
    EXPECT_LT(kept, 4500u);
    EXPECT_EQ(Count(card, "lines dropped"), 1u) << "the count is reported once";
    std::string report = "}[CLogger]" + std::to_string(4500 - kept) + " lines dropped: the card did not take them\r\n";
    EXPECT_EQ(Count(card, report), 1u) << "not found: " << report;
}

// A block whose write the card refused is not taken as written: once the
// card takes writes again it is written, with no new line to push it.
TEST_F(HungCard, ABlockTheCardRefusedIsWrittenOnceItTakesWritesAgain)
{
    WriteFile(FailsMarker(), "");
    _log->Print("[Test]refused first\n");
    vk::CLogger::Inst()->WriteCurrent();
    EXPECT_EQ(Count(CardLogText(), "}[Test]refused first\r\n"), 0u);
    unlink(FailsMarker().c_str());
    EXPECT_TRUE(WaitFor([] { return Count(CardLogText(), "}[Test]refused first\r\n") == 1; }, HANG_BOUND_MS))
        << "the refused block waits for a new line";
}

TEST_F(HungCard, ACounterSavedOnItHoldsNoLine)
{
    Hang();
    std::thread counting([this] { _log->IncreaseNormalCounter(); });
    ASSERT_TRUE(WaitFor([] { return gHeld > 0; }, HANG_BOUND_MS)) << "the save never reached the card";
    std::atomic<bool> logged { false };
    std::thread logging([&] {
        _log->Print("[Test]while the counter waits\n");
        logged = true;
    });
    EXPECT_TRUE(WaitFor([&] { return logged.load(); }, HANG_BOUND_MS)) << "the line waited for the counter's save";
    Answer();
    logging.join();
    counting.join();
    vk::SDDebug::SD_WRITE_COUNT_s saved = fixture::ReadAt<vk::SDDebug::SD_WRITE_COUNT_s>(fixture::COUNTER_FILE, 65536L);
    vk::SDDebug::ScrambleRecord(saved);
    EXPECT_TRUE(saved.IsValid());
    EXPECT_EQ(saved.count, 1);
    EXPECT_EQ(saved.normalCurrent, 1);
}

TEST_F(HungCard, TheWayOutsLastWriteEndsWithinItsBound)
{
    _log->Print("[Test]the last line\n");
    Hang();
    std::atomic<bool> finalized { false };
    auto begin = std::chrono::steady_clock::now();
    std::thread end([&] {
        vk::CLogger::Inst()->Finalize();
        finalized = true;
    });
    bool returned = WaitFor([&] { return finalized.load(); }, HANG_BOUND_MS);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    bool stillHung = testsupport::Exists(HangsMarker());
    Answer();
    end.join();
    ASSERT_TRUE(returned && stillHung) << "the way out waited for the card";
    std::printf("Finalize on a hung card took %.2f s\n", took);
    // What the card did not take then, it takes once it answers.
    EXPECT_TRUE(WaitFor([] { return Count(CardLogText(), "}[Test]the last line\r\n") == 1; }, HANG_BOUND_MS));
}

} // namespace
