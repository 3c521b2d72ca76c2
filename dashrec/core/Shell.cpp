#include "dashrec/core/Shell.h"

#include <chrono>
#include <csignal>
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

std::mutex gSyncLock;
pid_t gSyncLeft = -1; // a sync that outlasted its wait, until it ends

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

bool SyncWithin(int timeoutMs)
{
    std::lock_guard<std::mutex> lock(gSyncLock);
    if (gSyncLeft >= 0 && !EndsWithin(gSyncLeft, 0))
        return false;
    gSyncLeft = Spawn("sync");
    if (gSyncLeft < 0 || !EndsWithin(gSyncLeft, timeoutMs))
        return false;
    gSyncLeft = -1;
    return true;
}

} // namespace vk
