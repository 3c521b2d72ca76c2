#include "dashrec/core/Shell.h"

#include "common/ThreadName.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <csignal>
#include <functional>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace vk {

namespace {

// "sh -c command" in a process group of its own, so that a kill reaches what
// the shell started; -1 when it could not start.
pid_t Spawn(const char* command)
{
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    char* argv[] = { const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(command), nullptr };
    pid_t child = -1;
    int failed = posix_spawn(&child, "/bin/sh", nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    return failed == 0 ? child : -1;
}

// True once `child` has ended (and is reaped) within `timeoutMs`.
bool EndsWithin(pid_t child, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// One sync runs at a time; its own thread reaps it whenever it ends, so a
// caller waits for it without holding anything another caller needs.
struct Syncs {
    std::mutex lock;
    std::condition_variable ended;
    uint64_t started = 0; // in turn: the n-th sync started is the n-th to end
    uint64_t finished = 0;
    bool overdue = false; // the running one outlasted a caller's wait
};

Syncs& TheSyncs()
{
    static Syncs* syncs = new Syncs; // its reaper may outlive the statics
    return *syncs;
}

// The number of the sync started, 0 when it could not start.
uint64_t StartSync(Syncs& syncs)
{
    pid_t child = Spawn("sync");
    if (child < 0)
        return 0;
    std::thread([&syncs, child] {
        waitpid(child, nullptr, 0);
        std::lock_guard<std::mutex> lock(syncs.lock);
        ++syncs.finished;
        syncs.overdue = false;
        syncs.ended.notify_all();
    }).detach();
    return ++syncs.started;
}

// Asked syncs: the next is due a moment after the first ask since the last
// began, and a second after the last at the earliest.
struct SoonSyncs {
    std::mutex lock;
    std::condition_variable asked;
    bool pending = false;
    std::chrono::steady_clock::time_point due;
};

// What a recording writes right after its naming: its pre-record goes to
// the muxer at once and takes a fraction of a second on a busy machine.
constexpr std::chrono::milliseconds SOON_SYNC_DELAY { 500 };
constexpr std::chrono::milliseconds SOON_SYNCS_APART { 1000 };

void RunSoonSyncs(SoonSyncs& soon)
{
    NameThisThread("sync-soon");
    std::chrono::steady_clock::time_point last;
    std::unique_lock<std::mutex> lock(soon.lock);
    for (;;) {
        soon.asked.wait(lock, [&] { return soon.pending; });
        auto at = std::max(soon.due, last + SOON_SYNCS_APART);
        lock.unlock();
        std::this_thread::sleep_until(at);
        lock.lock();
        soon.pending = false;
        last = std::chrono::steady_clock::now();
        lock.unlock();
        SyncWithin(CARD_SYNC_WAIT_MS);
        lock.lock();
    }
}

} // namespace

bool RunShellWithin(const char* command, int timeoutMs)
{
    pid_t child = Spawn(command);
    if (child < 0)
        return false;
    if (EndsWithin(child, timeoutMs))
        return true;
    kill(-child, SIGKILL);
    // Reaped whenever it goes: one that the kernel holds goes when the card answers.
    std::thread([child] { waitpid(child, nullptr, 0); }).detach();
    return false;
}

// A sync serves a caller only when it started after the call: one already
// running is waited out and the next is shared by all who waited for it.
bool SyncWithin(int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    Syncs& syncs = TheSyncs();
    std::unique_lock<std::mutex> lock(syncs.lock);
    if (syncs.overdue)
        return false;
    auto waitFor = [&](uint64_t sync) {
        if (syncs.ended.wait_until(lock, deadline, [&] { return syncs.finished >= sync; }))
            return true;
        syncs.overdue = true;
        return false;
    };
    uint64_t running = syncs.started;
    if (syncs.finished < running && !waitFor(running))
        return false;
    uint64_t mine = syncs.started > running ? running + 1 : StartSync(syncs);
    return mine != 0 && waitFor(mine);
}

void SyncSoon()
{
    static SoonSyncs* soon = [] {
        auto* syncs = new SoonSyncs; // its thread outlives the statics
        std::thread(RunSoonSyncs, std::ref(*syncs)).detach();
        return syncs;
    }();
    std::lock_guard<std::mutex> lock(soon->lock);
    if (soon->pending)
        return;
    soon->pending = true;
    soon->due = std::chrono::steady_clock::now() + SOON_SYNC_DELAY;
    soon->asked.notify_one();
}

struct BoundedCall::State {
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
};

bool BoundedCall::Run(std::function<void()> call, int timeoutMs)
{
    std::shared_ptr<State> mine;
    {
        std::lock_guard<std::mutex> guard(_lock);
        if (_last) {
            std::lock_guard<std::mutex> lock(_last->lock);
            if (!_last->done)
                return false;
        }
        _last = mine = std::make_shared<State>();
    }
    std::thread([state = mine, call = std::move(call), name = std::string(_thread)] {
        NameThisThread(name);
        call();
        std::lock_guard<std::mutex> lock(state->lock);
        state->done = true;
        state->ended.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(mine->lock);
    State& state = *mine;
    return state.ended.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&state] { return state.done; });
}

} // namespace vk
