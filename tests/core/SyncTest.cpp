// Syncs of a card that may stop answering: each caller waits its own bound.

#include "dashrec/core/Shell.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <memory>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A "sync" first on PATH that the card holds until the case lets it go, and
// that counts the syncs started.
class CardSync : public ::testing::Test {
protected:
    void SetUp() override
    {
        char folder[] = "/tmp/syncXXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        _dir = folder;
        // The n-th sync is held until "answers-n" or "answers" is there.
        std::ofstream(_dir + "/sync") << "#!/bin/sh\ncd " << _dir << "\necho >> started\n"
                                      << "n=$(wc -l < started)\n"
                                      << "while [ ! -e answers-$n ] && [ ! -e answers ]; do sleep 0.02; done\n";
        ASSERT_EQ(chmod((_dir + "/sync").c_str(), 0755), 0);
        _path = std::getenv("PATH");
        setenv("PATH", (_dir + ":" + _path).c_str(), 1);
    }
    void TearDown() override
    {
        Answer();
        // Nothing left running for the next case: one more sync goes through.
        EXPECT_TRUE(vk::SyncWithin(10000)) << testsupport::kFault << "the card answers again";
        setenv("PATH", _path.c_str(), 1);
    }

    // The card answers every sync, or only the n-th.
    void Answer(int n = 0) { std::ofstream(_dir + (n == 0 ? "/answers" : "/answers-" + std::to_string(n))).flush(); }
    int Started()
    {
        std::ifstream in(_dir + "/started");
        return static_cast<int>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
    }

    // SyncWithin(timeoutMs) on a thread of its own.
    struct Call {
        std::atomic<int> result { -1 };
        std::thread thread;
        explicit Call(int timeoutMs) : thread([this, timeoutMs] { result = vk::SyncWithin(timeoutMs) ? 1 : 0; }) {}
        ~Call() { thread.join(); }
        bool Ended() const { return result >= 0; }
    };

    std::string _dir;
    std::string _path;
};

// A short wait behind a long one on a card that stopped answering: the short
// one ends at its own bound, not the long one's.
TEST_F(CardSync, EachCallerWaitsNoLongerThanItsOwnBound)
{
    Call longer(60000);
    ASSERT_TRUE(testsupport::WaitFor([&] { return Started() == 1; }, 10000));
    Call shorter(300);
    if (!testsupport::WaitFor([&] { return shorter.Ended(); }, 20000)) {
        Answer();
        FAIL() << "a 0.3 s sync still waits behind a 60 s one";
    }
    EXPECT_EQ(shorter.result, 0) << "the card did not answer";
    EXPECT_FALSE(vk::SyncWithin(60000)) << "a sync left behind answers at once while it runs";
    EXPECT_FALSE(longer.Ended());
    Answer();
    EXPECT_TRUE(testsupport::WaitFor([&] { return longer.Ended(); }, 10000));
    EXPECT_EQ(longer.result, 1);
    EXPECT_EQ(Started(), 1) << "no sync is started while one is left behind";
}

// What was written before a call is synced only by a sync started after it:
// a call that comes while one runs waits for the next.
TEST_F(CardSync, ASyncThatRanBeforeTheCallDoesNotServeIt)
{
    Call first(60000);
    ASSERT_TRUE(testsupport::WaitFor([&] { return Started() == 1; }, 10000));
    std::vector<std::unique_ptr<Call>> later;
    for (int i = 0; i < 3; ++i)
        later.push_back(std::make_unique<Call>(60000));
    usleep(200 * 1000);
    Answer(1);
    EXPECT_TRUE(testsupport::WaitFor([&] { return first.Ended(); }, 10000));
    EXPECT_EQ(first.result, 1);
    EXPECT_TRUE(testsupport::WaitFor([&] { return Started() >= 2; }, 10000)) << "the next sync starts";
    usleep(200 * 1000);
    for (auto& call : later)
        EXPECT_FALSE(call->Ended()) << "served by a sync that started before it";
    Answer();
    for (auto& call : later) {
        EXPECT_TRUE(testsupport::WaitFor([&] { return call->Ended(); }, 10000));
        EXPECT_EQ(call->result, 1);
    }
}

} // namespace
