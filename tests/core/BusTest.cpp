// The message bus: records, ordering per sender, what a busy reader's full
// queue holds, time-outs, and the singletons under it.

#include "dashrec/core/MessageIds.h"
#include "dashrec/core/MessageQueue.h"
#include "dashrec/core/Singleton.h"
#include "dashrec/devices/Micom.h"
#include "tests/core/KernelQueue.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

class Bus : public ::testing::Test {
protected:
    void SetUp() override { vk::UIQueue::Inst()->Init(); }
    void TearDown() override { vk::UIQueue::Inst()->Finalize(); }

    static bool Receive(ipc_msg_t& msg, int timeoutMs = 100)
    {
        return vk::UIQueue::Inst()->RecvMessage(msg, timeoutMs) > 0;
    }
};

TEST_F(Bus, RecordArrivesWithItsDefaults)
{
    vk::UIQueue::Inst()->SendMessage(vk::WND::ANY, vk::WM::BUTTON, vk::PARAM1::KEY_OK);
    ipc_msg_t msg;
    ASSERT_EQ(vk::UIQueue::Inst()->RecvMessage(msg, 100), static_cast<int>(sizeof(ipc_msg_t)));
    EXPECT_EQ(msg.wnd, 347);
    EXPECT_EQ(msg.cmd, 1008);
    EXPECT_EQ(msg.param1, 7);
    EXPECT_EQ(msg.param2, 0);
    EXPECT_EQ(msg.ptr, nullptr);
}

TEST_F(Bus, TouchPointTravelsPacked)
{
    const int x = 100;
    const int y = 200;
    vk::UIQueue::Inst()->SendMessage(vk::WND::ANY, vk::WM::BUTTON, vk::PARAM1::TOUCH, x << 12 | y);
    ipc_msg_t msg;
    ASSERT_TRUE(Receive(msg));
    EXPECT_EQ(msg.param2, 409800);
}

TEST_F(Bus, MessagesFromSeveralThreadsArriveIntactAndInOrder)
{
    const int senders = 4;
    const int perSender = 25;
    std::vector<std::thread> threads;
    for (int s = 0; s < senders; ++s) {
        threads.emplace_back([s] {
            for (int i = 0; i < perSender; ++i) {
                vk::UIQueue::Inst()->SendMessage(vk::WND::LIVEVIEW, vk::WM::UPDATE, s, i, reinterpret_cast<void*>(s * 1000 + i));
            }
        });
    }
    std::map<int, int> next;
    int received = 0;
    ipc_msg_t msg;
    while (received < senders * perSender && Receive(msg, 500)) {
        ++received;
        EXPECT_EQ(msg.wnd, vk::WND::LIVEVIEW);
        EXPECT_EQ(msg.cmd, vk::WM::UPDATE);
        EXPECT_EQ(msg.param2, next[msg.param1]++) << "sender " << msg.param1;
        EXPECT_EQ(reinterpret_cast<intptr_t>(msg.ptr), msg.param1 * 1000 + msg.param2);
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(received, senders * perSender);
}

// A flood of `messages` from a thread, read `pauseMs` apart from its start,
// or only once the sender is done when `readerAway`; read until the sender
// is done and nothing is left queued, however late either comes, so that no
// message is left for the next flood. Which were seen, in the order seen, and
// which logged lost.
struct Flood {
    std::vector<int> seen;
    std::vector<bool> logged;
};
Flood SendAFlood(int messages, bool readerAway, int pauseMs)
{
    testing::internal::CaptureStdout();
    std::atomic<bool> sent { false };
    std::thread sender([&] {
        for (int i = 0; i < messages; ++i)
            vk::UIQueue::Inst()->SendMessage(vk::WND::LIVEVIEW, vk::WM::UPDATE, i);
        sent = true;
    });
    while (readerAway && !sent)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Flood flood { {}, std::vector<bool>(messages) };
    for (;;) {
        // Taken before the receive: what was sent by then is queued, or was logged.
        bool done = sent;
        ipc_msg_t msg;
        if (vk::UIQueue::Inst()->RecvMessage(msg, 100) <= 0) {
            if (done)
                break;
            continue;
        }
        flood.seen.push_back(msg.param1);
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
    sender.join();
    std::string log = testsupport::CapturedStdout();
    for (int i = 0; i < messages; ++i) {
        std::string line = "[ipc]message lost, /tmp/uds_11: wnd 1001, cmd 1002, param1 " + std::to_string(i) + " (";
        flood.logged[i] = log.find(line) != std::string::npos;
    }
    return flood;
}

// The kernel queues only a few datagrams: what meets them full is held, so a
// reader that keeps reading slowly, or comes only once the sender is done,
// still gets every message, once and in order.
TEST_F(Bus, AFloodIsDeliveredWholeAndInOrderHoweverLateTheReader)
{
    const struct {
        const char* reader;
        int messages;
        bool away;
        int pauseMs; // between two receives
    } cases[] = {
        { "slow", 100, false, 5 },
        { "away", 300, true, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reader);
        Flood flood = SendAFlood(c.messages, c.away, c.pauseMs);
        std::vector<int> sent(c.messages);
        for (int i = 0; i < c.messages; ++i)
            sent[i] = i;
        EXPECT_EQ(flood.seen, sent);
        EXPECT_EQ(std::count(flood.logged.begin(), flood.logged.end(), true), 0);
    }
}

// Only the receiving thread makes room on the bus: what it sends itself to
// the full queue is not lost, and comes after what was queued before it.
TEST_F(Bus, WhatTheReceiverSendsItselfToTheFullQueueComesInItsTurn)
{
    ipc_msg_t msg;
    EXPECT_FALSE(Receive(msg, 0)) << "a message left by an earlier case";
    int queued = FillKernelQueue<vk::UIQueue>();
    testing::internal::CaptureStdout();
    const int own = 3;
    for (int i = 0; i < own; ++i)
        EXPECT_GT(vk::UIQueue::Inst()->SendMessage(vk::WND::LIVEVIEW, vk::WM::UPDATE, queued + i), 0);
    std::vector<int> order;
    while (Receive(msg))
        order.push_back(msg.param1);
    std::string log = testsupport::CapturedStdout();
    std::vector<int> sent(queued + own);
    for (int i = 0; i < queued + own; ++i)
        sent[i] = i;
    EXPECT_EQ(order, sent);
    EXPECT_EQ(log.find("[ipc]message lost"), std::string::npos) << log;
}

TEST_F(Bus, ReceiveTimesOutWhenNothingCame)
{
    const struct {
        int timeoutMs;
    } cases[] = { { 100 }, { 1500 } }; // a second or more must still wait, not fail at once
    for (const auto& c : cases) {
        ipc_msg_t msg;
        auto start = Clock::now();
        EXPECT_EQ(vk::UIQueue::Inst()->RecvMessage(msg, c.timeoutMs), -1);
        auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        EXPECT_GE(waited, c.timeoutMs - 10);
    }
}

// Both queues of the bus family hold what meets their kernel queue full.
template <class Q>
class HeldQueue : public ::testing::Test {
protected:
    void SetUp() override
    {
        Q::Inst()->Init();
        ipc_msg_t msg;
        EXPECT_LE(Q::Inst()->RecvMessage(msg, 0), 0) << "a message left by an earlier case";
    }
    void TearDown() override { Q::Inst()->Finalize(); }

    // (cmd, param1) of every message until none comes for a while.
    static std::vector<std::pair<int, int>> ReceiveAll()
    {
        std::vector<std::pair<int, int>> got;
        ipc_msg_t msg;
        while (Q::Inst()->RecvMessage(msg, 100) > 0)
            got.emplace_back(msg.cmd, msg.param1);
        return got;
    }
};
using Queues = ::testing::Types<vk::UIQueue, vk::Safety>;
TYPED_TEST_SUITE(HeldQueue, Queues);

// No window's commands: one for the steps in turn, one a sender for the flood.
const int STEP = 7000;
const int FLOOD = 7100;

// The reader away for as long as the senders take, as a main loop waiting on
// the card, its kernel queue full: sends one after another, the reading
// thread's own between other threads', then several threads at once. Every
// message comes, in the order sent: none waits for the reader, and none
// passes one held before it.
TYPED_TEST(HeldQueue, NothingSentIsLostOrOvertakenWhileTheReaderIsAway)
{
    using Q = TypeParam;
    int queued = FillKernelQueue<Q>();
    testing::internal::CaptureStdout();
    const int steps = 6;
    for (int i = 0; i < steps; ++i) {
        auto send = [i] { EXPECT_GT(Q::Inst()->SendMessage(vk::WND::LIVEVIEW, STEP, i), 0); };
        if (i % 2 == 0)
            send();
        else
            std::thread(send).join();
    }
    const int senders = 4;
    const int each = 100;
    std::vector<std::thread> threads;
    for (int s = 0; s < senders; ++s) {
        threads.emplace_back([s] {
            for (int i = 0; i < each; ++i)
                EXPECT_GT(Q::Inst()->SendMessage(vk::WND::LIVEVIEW, FLOOD + s, i), 0);
        });
    }
    for (std::thread& t : threads)
        t.join();

    std::vector<std::pair<int, int>> got = this->ReceiveAll();
    std::string log = testsupport::CapturedStdout();
    std::vector<std::pair<int, int>> inTurn;
    for (int i = 0; i < queued; ++i)
        inTurn.emplace_back(vk::WM::UPDATE, i);
    for (int i = 0; i < steps; ++i)
        inTurn.emplace_back(STEP, i);
    EXPECT_EQ(got.size(), inTurn.size() + senders * each);
    got.resize(inTurn.size() + senders * each);
    std::vector<std::pair<int, int>> head(got.begin(), got.begin() + inTurn.size());
    EXPECT_EQ(head, inTurn);
    std::map<int, std::vector<int>> flood;
    for (auto it = got.begin() + inTurn.size(); it != got.end(); ++it)
        flood[it->first].push_back(it->second);
    std::vector<int> sent(each);
    for (int i = 0; i < each; ++i)
        sent[i] = i;
    for (int s = 0; s < senders; ++s)
        EXPECT_EQ(flood[FLOOD + s], sent) << "sender " << s;
    EXPECT_EQ(log.find("[ipc]message lost"), std::string::npos) << log;
}

// Past its bound the hold drops what comes, quietly while the reader is
// away: once its receives make room, one line says how many went.
TYPED_TEST(HeldQueue, WhatTheBoundDropsIsCountedAndLoggedOnceRoomReturns)
{
    using Q = TypeParam;
    int queued = FillKernelQueue<Q>();
    const int held = static_cast<int>(Q::HELD_MAX);
    const int dropped = 3;
    testing::internal::CaptureStdout();
    std::vector<int> results;
    for (int i = 0; i < held + dropped; ++i)
        results.push_back(Q::Inst()->SendMessage(vk::WND::LIVEVIEW, vk::WM::UPDATE, queued + i));
    int refused = Q::Inst()->TrySendMessage({ vk::WND::LIVEVIEW, vk::WM::UPDATE, -1, 0, nullptr });
    std::string whileAway = testsupport::CapturedStdout();
    std::vector<int> expected(held + dropped, static_cast<int>(sizeof(ipc_msg_t)));
    std::fill(expected.begin() + held, expected.end(), -1);
    EXPECT_EQ(results, expected) << "held up to the bound, dropped past it";
    EXPECT_EQ(refused, 0) << "a sender that keeps what cannot go is refused, not counted";
    EXPECT_EQ(whileAway.find("[ipc]message lost"), std::string::npos) << whileAway;

    testing::internal::CaptureStdout();
    std::vector<std::pair<int, int>> got = this->ReceiveAll();
    EXPECT_GT(Q::Inst()->SendMessage(vk::WND::LIVEVIEW, vk::WM::UPDATE, queued + held), 0);
    std::vector<std::pair<int, int>> after = this->ReceiveAll();
    std::string log = testsupport::CapturedStdout();
    std::vector<std::pair<int, int>> kept;
    for (int i = 0; i < queued + held; ++i)
        kept.emplace_back(vk::WM::UPDATE, i);
    EXPECT_EQ(got, kept);
    const std::vector<std::pair<int, int>> next { { vk::WM::UPDATE, queued + held } };
    EXPECT_EQ(after, next);
    std::string line = "[ipc]message lost, /tmp/uds_" + std::to_string(Q::KEY) + ": " + std::to_string(dropped)
        + " while the queue was full with " + std::to_string(held) + " held\r\n";
    size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find("[ipc]message lost", at + 1), std::string::npos) << log;
}

// A shutdown request is sent once: the battery's, the temperature's or the
// parking timer's, posted while the loop is away for minutes and the hold is
// at its bound, still comes in its turn, once for each kind however often it
// was sent; what else meets the bound is dropped as before.
TEST(BusBound, ShutdownRequestsPastTheBoundAreNeverDropped)
{
    using Q = vk::UIQueue;
    Q::Inst()->Init();
    int queued = FillKernelQueue<Q>();
    const int held = static_cast<int>(Q::HELD_MAX);
    for (int i = 0; i < held; ++i)
        ASSERT_GT(Q::Inst()->SendMessage(vk::WND::LIVEVIEW, vk::WM::UPDATE, queued + i), 0);
    const int requests[] = { vk::Micom::CUT_OFF_POWER, vk::Micom::CUT_OFF_TEMPERATURE, vk::Micom::CUT_OFF_TEMPERATURE,
                             vk::Micom::CUT_OFF_TIME, vk::Micom::CUT_OFF_POWER };
    testing::internal::CaptureStdout();
    for (int reason : requests) {
        EXPECT_EQ(Q::Inst()->SendMessage(vk::WND::ANY, vk::WM::UPDATE, -1), -1) << "past the bound";
        EXPECT_GT(Q::Inst()->SendMessage(vk::WND::ANY, vk::WM::SHUTDOWN, reason), 0) << reason;
    }
    std::vector<std::pair<int, int>> got;
    ipc_msg_t msg;
    while (Q::Inst()->RecvMessage(msg, 100) > 0)
        got.emplace_back(msg.cmd, msg.param1);
    std::string log = testing::internal::GetCapturedStdout();
    Q::Inst()->Finalize();
    std::vector<std::pair<int, int>> expected;
    for (int i = 0; i < queued + held; ++i)
        expected.emplace_back(vk::WM::UPDATE, i);
    for (int reason : { vk::Micom::CUT_OFF_POWER, vk::Micom::CUT_OFF_TEMPERATURE, vk::Micom::CUT_OFF_TIME })
        expected.emplace_back(vk::WM::SHUTDOWN, reason);
    EXPECT_EQ(got, expected);
    EXPECT_NE(log.find("[ipc]message lost, /tmp/uds_11: 5 while the queue was full"), std::string::npos) << log;
}

TEST(BusStart, StaleSocketFileDoesNotStopTheReceiver)
{
    std::ofstream("/tmp/uds_11") << "left by an earlier run";
    vk::UIQueue::Inst()->Init();
    vk::UIQueue::Inst()->SendMessage(vk::WND::CMAIN_DVR, vk::WM::EXIT);
    ipc_msg_t msg;
    EXPECT_GT(vk::UIQueue::Inst()->RecvMessage(msg, 100), 0);
    EXPECT_EQ(msg.cmd, vk::WM::EXIT);
    vk::UIQueue::Inst()->Finalize();
}

struct Counted : vk::Singleton<Counted> {
    Counted()
    {
        ++constructions;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    int Depth(int n)
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        return n == 0 ? 0 : 1 + Depth(n - 1);
    }
    static std::atomic<int> constructions;
};
std::atomic<int> Counted::constructions { 0 };

TEST(Singleton, ConcurrentFirstUseBuildsOneInstance)
{
    Counted* seen[8] = {};
    std::vector<std::thread> threads;
    for (auto& slot : seen)
        threads.emplace_back([&slot] { slot = Counted::Inst(); });
    for (std::thread& t : threads)
        t.join();
    for (Counted* instance : seen)
        EXPECT_EQ(instance, seen[0]);
    EXPECT_EQ(Counted::constructions, 1);
    EXPECT_EQ(seen[0]->Depth(3), 3) << "a locked method calling another must not deadlock";
}

} // namespace
