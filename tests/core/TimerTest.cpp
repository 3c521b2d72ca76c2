// UI timers come back once, as TIMER messages to the window that set them.

#include "dashrec/core/MessageQueue.h"
#include "dashrec/ui/UITimer.h"
#include "tests/core/KernelQueue.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using vk::TIMER::EVENT_RECORD_END;
using vk::TIMER::HIDE_MESSAGE_BOX;
using vk::WND::CMAIN_DVR;
using vk::WND::LIVEVIEW;
using vk::WND::MAINMENU;

const int TICK_MS = 10;
// A timer armed between two ticks counts the whole tick, and a loaded machine
// stretches a tick: it may come that much early.
const int EARLY_MS = 5 * TICK_MS;

struct Expiry {
    int wnd;
    int tid;
    long long afterMs;
};

class Timers : public ::testing::Test {
protected:
    void SetUp() override
    {
        vk::UIQueue::Inst()->Init();
        _timer->Init(TICK_MS);
        _timer->Start();
        _start = Clock::now();
    }
    void TearDown() override
    {
        _timer->Finalize();
        vk::UIQueue::Inst()->Finalize();
    }

    // Every TIMER message of the next `ms` milliseconds, and until `due` of
    // them came: a loaded machine may hold an expiry past the window, which
    // only guards against a hang then.
    std::vector<Expiry> Collect(size_t due, int ms)
    {
        std::vector<Expiry> seen;
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        auto hang = Clock::now() + std::chrono::milliseconds(testsupport::HangBound(10000));
        while (Clock::now() < end || (seen.size() < due && Clock::now() < hang)) {
            ipc_msg_t msg;
            if (vk::UIQueue::Inst()->RecvMessage(msg, 20) > 0 && msg.cmd == vk::WM::TIMER)
                seen.push_back({ msg.wnd, msg.param1, Since(_start) });
        }
        return seen;
    }

    // Fills the bus as a busy reader leaves it; the number of messages in it.
    static int FillBus()
    {
        int queued = 0;
        while (vk::UIQueue::Inst()->TrySendMessage({ MAINMENU, vk::WM::PAINT, 0, 0, nullptr }) > 0)
            ++queued;
        EXPECT_GT(queued, 0);
        return queued;
    }

    // Runs step until the timer has ticked `ticks` times or step says stop;
    // the ticks are counted by the countdown of a long timer of its own.
    void ForTicks(int ticks, const std::function<bool()>& step)
    {
        _timer->Set(CMAIN_DVR, EVENT_RECORD_END, 60000);
        long long left = _timer->Remaining(CMAIN_DVR, EVENT_RECORD_END);
        while (ticks > 0 && step()) {
            long long now = _timer->Remaining(CMAIN_DVR, EVENT_RECORD_END);
            if (now != left)
                --ticks;
            left = now;
        }
    }

    static long long Since(Clock::time_point from)
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count();
    }

    vk::UITimer* _timer = vk::UITimer::Inst();
    Clock::time_point _start;
};

TEST_F(Timers, OneShotComesBackOnceAfterItsTime)
{
    _timer->Set(LIVEVIEW, EVENT_RECORD_END, 200);
    std::vector<Expiry> seen = Collect(1, 600);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].wnd, LIVEVIEW);
    EXPECT_EQ(seen[0].tid, 12);
    EXPECT_GE(seen[0].afterMs, 200 - EARLY_MS);
}

TEST_F(Timers, SettingAgainRestartsIt)
{
    _timer->Set(LIVEVIEW, EVENT_RECORD_END, 200);
    Collect(0, 100);
    _timer->Set(LIVEVIEW, EVENT_RECORD_END, 200);
    std::vector<Expiry> seen = Collect(1, 600);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_GE(seen[0].afterMs, 300 - EARLY_MS);
}

TEST_F(Timers, SameIdFromTwoWindowsComesBackToEach)
{
    _timer->Set(LIVEVIEW, HIDE_MESSAGE_BOX, 50);
    _timer->Set(MAINMENU, HIDE_MESSAGE_BOX, 50);
    std::vector<Expiry> seen = Collect(2, 300);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].wnd, LIVEVIEW) << "expiries of one tick keep the order they were armed in";
    EXPECT_EQ(seen[1].wnd, MAINMENU);
}

TEST_F(Timers, KillCancelsAndIgnoresWhatIsNotArmed)
{
    _timer->Kill(LIVEVIEW, EVENT_RECORD_END);
    _timer->Set(LIVEVIEW, EVENT_RECORD_END, 100);
    _timer->Kill(LIVEVIEW, EVENT_RECORD_END);
    _timer->Set(MAINMENU, HIDE_MESSAGE_BOX, 0);
    std::vector<Expiry> seen = Collect(1, 300);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].wnd, MAINMENU) << "a zero time expires on the next tick";
    EXPECT_LT(seen[0].afterMs, 100);
}

// The bus full when a timer expires (its reader busy): the expiry is kept,
// not lost nor logged as lost, and comes once the reader has made room, and
// only once.
TEST_F(Timers, AnExpiryTheFullBusRefusedComesOnceThereIsRoom)
{
    int queued = FillBus();
    testing::internal::CaptureStdout();
    _timer->Set(LIVEVIEW, EVENT_RECORD_END, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int i = 0; i < queued; ++i) {
        ipc_msg_t msg;
        ASSERT_GT(vk::UIQueue::Inst()->RecvMessage(msg, 100), 0);
        EXPECT_EQ(msg.cmd, vk::WM::PAINT) << "nothing got in while the bus was full";
    }
    std::vector<Expiry> seen = Collect(1, 500);
    std::string log = testsupport::CapturedStdout();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].wnd, LIVEVIEW);
    EXPECT_EQ(seen[0].tid, EVENT_RECORD_END);
    EXPECT_EQ(log.find("[ipc]message lost"), std::string::npos) << "the kept expiry was logged as lost:\n" << log;
}

// What the reader sent itself is held on the full bus when its timer comes
// due, as the run mode's exit posts the live view's CLOSE and then arms its
// exit timer: the expiry comes after it, however slowly the reader makes
// room, or the loop would end before the live view stopped its recordings.
TEST_F(Timers, AnExpiryComesAfterWhatTheReaderSentItselfBeforeIt)
{
    ipc_msg_t msg;
    EXPECT_LE(vk::UIQueue::Inst()->RecvMessage(msg, 0), 0) << "a message left by an earlier case";
    int queued = FillKernelQueue<vk::UIQueue>();
    EXPECT_GT(vk::UIQueue::Inst()->SendMessage(LIVEVIEW, vk::WM::CLOSE, vk::WND::DUMMY), 0);
    _timer->Set(CMAIN_DVR, vk::TIMER::EXIT, 0);
    std::vector<int> order;
    while (vk::UIQueue::Inst()->RecvMessage(msg, 100) > 0) {
        order.push_back(msg.cmd);
        std::this_thread::sleep_for(std::chrono::milliseconds(3 * TICK_MS)); // the tick comes between
    }
    std::vector<int> sent(queued, vk::WM::UPDATE);
    sent.push_back(vk::WM::CLOSE);
    sent.push_back(vk::WM::TIMER);
    EXPECT_EQ(order, sent);
}

// While an expiry waits for room on the full bus, Set and Kill from other
// threads go on, tick after tick; the killed timer never comes back, the
// kept expiry comes once.
TEST_F(Timers, SetAndKillGoOnWhileAnExpiryIsKept)
{
    int queued = FillBus();
    _timer->Set(LIVEVIEW, EVENT_RECORD_END, 0);
    ForTicks(3, [this] {
        _timer->Set(MAINMENU, HIDE_MESSAGE_BOX, 1000);
        _timer->Kill(MAINMENU, HIDE_MESSAGE_BOX);
        return true;
    });
    for (int i = 0; i < queued; ++i) {
        ipc_msg_t msg;
        ASSERT_GT(vk::UIQueue::Inst()->RecvMessage(msg, 100), 0);
    }
    std::vector<Expiry> seen = Collect(1, 300);
    ASSERT_EQ(seen.size(), 1u) << "the killed timer came back, or the kept one did not";
    EXPECT_EQ(seen[0].wnd, LIVEVIEW);
}

// An expiry that can never go (nobody receives on the bus) is dropped and
// logged once, not kept and logged again at every tick.
TEST_F(Timers, AnExpiryNobodyCanReceiveIsLoggedLostOnce)
{
    ASSERT_EQ(unlink("/tmp/uds_11"), 0);
    testing::internal::CaptureStdout();
    _timer->Set(LIVEVIEW, EVENT_RECORD_END, 0);
    ForTicks(5, [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    });
    std::string log = testsupport::CapturedStdout();
    const std::string lost = "[ipc]message lost, /tmp/uds_11: wnd 1001, cmd 1005, param1 12 (";
    size_t first = log.find(lost);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(lost, first + 1), std::string::npos) << log;
    EXPECT_EQ(_timer->Remaining(LIVEVIEW, EVENT_RECORD_END), -1) << "kept though it can never go";
}

} // namespace
