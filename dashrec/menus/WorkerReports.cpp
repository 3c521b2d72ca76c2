/*
 * A worker thread and its window share three atomics with no lock. The worker stores progress
 * figures and posts at most one progress message at a time. The window clears the waiting flag and
 * reads the latest figures. Send retries a final report until the bus takes it or the window
 * closes the reports.
 */
#include "dashrec/menus/WorkerReports.h"

#include "dashrec/core/MessageQueue.h"
#include "dashrec/core/SDDebug.h"

#include <chrono>
#include <thread>

namespace vk {

namespace {

// This is the pause between tries while the bus is full.
constexpr std::chrono::milliseconds RETRY_PERIOD(10);

// Packs the two figures into one 64-bit value so the window reads a matching pair. For example,
// (3, 10) becomes 3 in the high half and 10 in the low half. The uint32_t casts keep negatives
// from sign-extending into the high half.
uint64_t Pack(int first, int second)
{
    return static_cast<uint64_t>(static_cast<uint32_t>(first)) << 32 | static_cast<uint32_t>(second);
}

} // namespace

void WorkerReports::Open()
{
    // Resets state left from an earlier run, so a stale waiting flag cannot suppress the new
    // worker's progress.
    _closed = false;
    _progressWaiting = false;
    _progress = 0;
}

void WorkerReports::Close()
{
    _closed = true;
}

std::pair<int, int> WorkerReports::TakeProgress()
{
    // Cleared before the figures are read: a report coming meanwhile is sent anew.
    _progressWaiting = false;
    uint64_t progress = _progress;
    return { static_cast<int>(static_cast<uint32_t>(progress >> 32)), static_cast<int>(static_cast<uint32_t>(progress)) };
}

void WorkerReports::Progress(int cmd, int param1, int param2)
{
    // The figures are stored before the flag is tested, so the window sees them even when no new
    // message is posted.
    _progress = Pack(param1, param2);
    if (_progressWaiting.exchange(true))
        return;
    // If the send fails, the flag is cleared so the next progress call tries to post again.
    if (UIQueue::Inst()->SendMessage(_wnd, cmd, param1, param2, nullptr) < 0)
        _progressWaiting = false;
}

bool WorkerReports::Send(int cmd, int param1, int param2)
{
    bool told = false;
    // Loops until the bus accepts the report or the window closes. The waiting is logged once per
    // call.
    while (!_closed) {
        if (UIQueue::Inst()->TrySendMessage({ _wnd, cmd, param1, param2, nullptr }) > 0)
            return true;
        if (!told) {
            Singleton<SDDebug>::Inst()->Print("[WorkerReports]WND:%d cmd:%d waits for room on the bus\n", _wnd, cmd);
            told = true;
        }
        std::this_thread::sleep_for(RETRY_PERIOD);
    }
    return false;
}

} // namespace vk
