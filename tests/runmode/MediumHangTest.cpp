// A card that does not answer at its insertion, at the start, or as the
// phone hands it back: the run mode goes on, and holds no more than one check
// on it. Each case waits out the checks' bound at least once, hence a suite
// of its own.

#include "dashrec/core/MessageQueue.h"
#include "dashrec/dvr/ApMode.h"
#include "dashrec/dvr/CardInsertion.h"
#include "dashrec/dvr/FileLoop.h"
#include "dashrec/ui/UITimer.h"
#include "tests/runmode/Harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace runmode;

const char* const GOOD_LAYOUT = "wqhd fhd 30 30 sd sd mstar";

size_t PoolSize()
{
    return Singleton<vk::FileLoop>::Inst()->List(vk::FileLoop::NORMAL, vk::FileLoop::FRONT).size();
}

// The SD card stops answering: every call of the program on its volume is
// held until it answers again, or leaves.
void HangCard(bool hangs)
{
    const std::string marker = std::string(std::getenv("DASHREC_HOST_DIR")) + "/card.hangs";
    if (hangs)
        testsupport::WriteFile(marker, "");
    else
        unlink(marker.c_str());
}

class Medium : public ::testing::Test {
protected:
    void SetUp() override { PrepareBoard(); }
    void TearDown() override
    {
        HangCard(false); // a card left hung holds every sandbox's sync
        _dvr->Finalize();
    }

    CMainDvr* _dvr = nullptr;
};

size_t CardCheckWorkers()
{
    size_t workers = 0;
    for (const auto& thread : testsupport::ThreadNames())
        workers += thread.second == "CardCheck";
    return workers;
}

// A handler of the main loop on a thread of its own, so that one the card
// holds fails the case rather than hanging it: what it posted, or nothing,
// and `returned` false. The handler waits for a card's verdict a second at
// most.
std::vector<Posted> Returning(const std::function<void()>& handler, bool& returned)
{
    std::vector<Posted> posted;
    std::atomic<bool> done { false };
    std::thread loop([&] {
        handler();
        posted = Drain();
        done = true;
    });
    returned = WaitFor([&] { return done.load(); }, testsupport::HangBound(5000));
    if (!returned)
        HangCard(false); // lets the held handler end, for the case to end
    loop.join();
    return posted;
}

// The medium check, which calls the card on no other path.
std::vector<Posted> CheckReturning(bool& returned)
{
    return Returning([] {
        Singleton<vk::UITimer>::Inst()->Kill(WND::CMAIN_DVR, TIMER::CMAIN_CHECK_SDCARD);
        FireTimer(TIMER::CMAIN_CHECK_SDCARD);
    }, returned);
}

// Up to `count` medium checks, one every 300 ms as its timer runs them,
// until one posted something: what it posted. Each must return while the
// card hangs.
std::vector<Posted> CheckUntilPosted(int count)
{
    for (int i = 0; i < count; ++i) {
        bool returned = false;
        std::vector<Posted> posted = CheckReturning(returned);
        if (!returned) {
            ADD_FAILURE() << testsupport::kFault << "the medium check waited on a card that does not answer";
            return {};
        }
        if (!posted.empty())
            return posted;
        usleep(CMainDvr::CHECK_SDCARD_TIME_COUNT * 1000);
    }
    return {};
}

// Put back while it hangs, and again: each time the program answers, calls
// the card a write error once its checks have had their time, mounts
// nothing, and holds one worker on it at most; answering again, it records.
TEST_F(Medium, ACardThatDoesNotAnswerAtInsertionIsAWriteErrorAndHoldsOneCheckAtMost)
{
    _dvr = InitializeRecorder();
    const std::vector<Posted> writeError { { WND::LIVEVIEW, WM::CLOSE, WND::SD_WRITE_ERROR, WND::LIVEVIEW } };
    // The checks of the card's whole time, with room for a busy machine.
    const int checks = (vk::CardInsertion::ANSWER_BOUND_MS + 5000) / 300;
    InsertCard(GOOD_LAYOUT);
    MountCard();
    for (int insertion = 0; insertion < 2; ++insertion) {
        HangCard(true);
        EXPECT_EQ(CheckUntilPosted(checks), writeError) << "insertion " << insertion;
        EXPECT_EQ(PoolSize(), 0u) << testsupport::kFault << "nothing mounted";
        EXPECT_LE(CardCheckWorkers(), 1u) << testsupport::kFault;
        RemoveCard();
        EXPECT_EQ(CheckUntilPosted(1), (std::vector<Posted> { { WND::LIVEVIEW, WM::SD_CARD, 0, 0 } }));
        ASSERT_EQ(Shell(CardTool() + " attach sd /tmp/sd.img"), 0) << testsupport::kFault;
        MountCard();
    }
    HangCard(false);
    EXPECT_EQ(CheckUntilPosted(checks), (std::vector<Posted> { { WND::LIVEVIEW, WM::SD_CARD, 1, 0 } }))
        << "the card answering again records";
    EXPECT_GT(PoolSize(), 10u);
    EXPECT_TRUE(WaitFor([] { return CardCheckWorkers() == 0; })) << testsupport::kFault << "no worker left";
}

// The phone's pages on the medium hand the card back as their window
// closes: once answering, the pool comes back as at an insertion; once
// stopped answering while the phone had it, the close returns and the card is
// the write error it is at insertion, with one check held on it at most. A
// verdict still to come as the phone takes the card again gives the pool no
// files while the phone has them, nor does a card put back meanwhile.
TEST_F(Medium, ACardThatStopsAnsweringWhileThePhoneHasItIsAWriteErrorOnLeaving)
{
    _dvr = InitializeRecorder();
    const Posted inserted { WND::LIVEVIEW, WM::SD_CARD, 1, 0 };
    const int checks = (vk::CardInsertion::ANSWER_BOUND_MS + 5000) / 300;
    InsertCard(GOOD_LAYOUT);
    MountCard();
    ASSERT_EQ(CheckUntilPosted(checks), std::vector<Posted> { inserted }) << testsupport::kFault;
    const size_t pool = PoolSize();
    ASSERT_GT(pool, 10u) << testsupport::kFault;
    vk::ApMode window { WND::APMODE };
    auto lend = [&window] {
        ipc_msg_t init = Message(WND::APMODE, WM::INIT, 1);
        window.OnMessage(init);
        Drain();
        EXPECT_EQ(PoolSize(), 0u) << testsupport::kFault << "the phone has the card";
    };
    auto leave = [&window] {
        bool returned = false;
        std::vector<Posted> posted = Returning([&window] {
            ipc_msg_t close = Message(WND::APMODE, WM::CLOSE, WND::LIVEVIEW);
            window.OnMessage(close);
        }, returned);
        EXPECT_TRUE(returned) << testsupport::kFault << "leaving waited on the card";
        const Posted toLiveview { WND::APMODE, WM::CHANGE_PAGE, WND::LIVEVIEW, 0 };
        EXPECT_EQ(std::count(posted.begin(), posted.end(), toLiveview), 1) << testsupport::kFault;
        return posted;
    };

    lend();
    std::vector<Posted> posted = leave();
    // A verdict not in at the close comes at a later check.
    if (std::count(posted.begin(), posted.end(), inserted) == 0)
        posted = CheckUntilPosted(checks);
    EXPECT_EQ(std::count(posted.begin(), posted.end(), inserted), 1) << "an answering card records again";
    EXPECT_EQ(PoolSize(), pool) << testsupport::kFault;

    // Pulled and put back while the phone has it: checked as it comes back.
    lend();
    RemoveCard();
    EXPECT_EQ(CheckUntilPosted(1), (std::vector<Posted> { { WND::LIVEVIEW, WM::SD_CARD, 0, 0 } }));
    ASSERT_EQ(Shell(CardTool() + " attach sd /tmp/sd.img"), 0) << testsupport::kFault;
    MountCard();
    EXPECT_EQ(CheckUntilPosted(checks), std::vector<Posted> {}) << testsupport::kFault;
    EXPECT_EQ(PoolSize(), 0u) << testsupport::kFault << "the phone still has the card";
    posted = leave();
    if (std::count(posted.begin(), posted.end(), inserted) == 0)
        posted = CheckUntilPosted(checks);
    EXPECT_EQ(std::count(posted.begin(), posted.end(), inserted), 1) << "the card put back records";
    EXPECT_EQ(PoolSize(), pool) << testsupport::kFault;

    lend();
    HangCard(true);
    leave();
    lend();
    HangCard(false);
    ASSERT_TRUE(WaitFor([] { return CardCheckWorkers() == 0; })) << testsupport::kFault;
    EXPECT_EQ(CheckUntilPosted(3), std::vector<Posted> {}) << testsupport::kFault;
    EXPECT_EQ(PoolSize(), 0u) << testsupport::kFault << "the phone still has the card";

    HangCard(true);
    leave();
    EXPECT_EQ(PoolSize(), 0u) << testsupport::kFault << "nothing mounted";
    const std::vector<Posted> writeError { { WND::LIVEVIEW, WM::CLOSE, WND::SD_WRITE_ERROR, WND::LIVEVIEW } };
    EXPECT_EQ(CheckUntilPosted(checks), writeError);
    EXPECT_LE(CardCheckWorkers(), 1u) << testsupport::kFault;
    HangCard(false);
    EXPECT_TRUE(WaitFor([] { return CardCheckWorkers() == 0; })) << testsupport::kFault << "no worker left";
}

// Before the loop runs, the card held at start: the start goes on once the
// checks have had their time, to the write-error window.
TEST_F(Medium, ACardThatDoesNotAnswerAtStartIsAWriteError)
{
    InsertCard(GOOD_LAYOUT);
    MountCard();
    HangCard(true);
    std::atomic<bool> started { false };
    std::thread start([&] {
        _dvr = InitializeRecorder();
        started = true;
    });
    // Besides the checks' bound, the start's own bounded waits on the card.
    bool returned = WaitFor([&] { return started.load(); },
        testsupport::HangBound(vk::CardInsertion::ANSWER_BOUND_MS + 20000));
    HangCard(false);
    start.join();
    EXPECT_TRUE(returned) << testsupport::kFault << "the start waited on a card that does not answer";
    EXPECT_EQ(_dvr->FirstWindow(), WND::SD_WRITE_ERROR) << testsupport::kFault;
    EXPECT_EQ(PoolSize(), 0u) << testsupport::kFault;
}

} // namespace
