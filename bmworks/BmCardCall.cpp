/*
 * Keeps one detached worker per medium, started on its first call, each with a single call slot
 * under its mutex. Run puts a call in the slot and raises given. The worker takes the call, runs
 * it unlocked, then raises ended and wakes the waiters. The slot is busy exactly while ended is
 * below given, so a call that outlasts its caller's wait makes the next Run on that medium refuse.
 */
#include "bmworks/BmCardCall.h"

#include "common/ThreadName.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace BmCardCall {

namespace {

constexpr auto ABANDON_POLL = std::chrono::milliseconds(200);

struct CardThread {
    std::mutex lock;
    std::condition_variable changed;
    std::function<void()> call;
    uint64_t given = 0; // in turn: the n-th call given is the n-th to end
    uint64_t ended = 0;
    bool started = false;
};

const char* const THREAD_NAMES[MEDIA] = {"BmNetCard", "BmNetBackup"};

CardThread& TheCardThread(Medium medium)
{
    static CardThread* threads = new CardThread[MEDIA]; // a held call may outlive the statics
    return threads[medium];
}

void Serve(CardThread& thread, const char* name)
{
    NameThisThread(name);
    std::unique_lock<std::mutex> lock(thread.lock);
    for (;;) {
        thread.changed.wait(lock, [&] { return thread.ended < thread.given; });
        std::function<void()> call = std::move(thread.call);
        lock.unlock();
        call();
        call = nullptr; // what it held goes before the next call is taken
        lock.lock();
        ++thread.ended;
        thread.changed.notify_all();
    }
}

} // namespace

bool Run(Medium medium, std::function<void()> call, int waitMs, const std::function<bool()>& abandon)
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    CardThread& thread = TheCardThread(medium);
    std::unique_lock<std::mutex> lock(thread.lock);
    // An earlier call has not ended, whether or not its caller still waits: this one is refused
    // without being queued.
    if (thread.ended < thread.given)
        return false;
    if (!thread.started) {
        std::thread(Serve, std::ref(thread), THREAD_NAMES[medium]).detach();
        thread.started = true;
    }
    thread.call = std::move(call);
    uint64_t mine = ++thread.given;
    thread.changed.notify_all();
    while (thread.ended < mine) {
        Clock::time_point now = Clock::now();
        if (now >= deadline || (abandon && abandon()))
            return false;
        // Wakes at least every 200 ms, so abandon is polled even when nothing ends.
        thread.changed.wait_until(lock, std::min(deadline, now + ABANDON_POLL));
    }
    return true;
}

} // namespace BmCardCall
