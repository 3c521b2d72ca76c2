#pragma once
// Shell commands are formatted into fixed buffers of 64 or 128 bytes; a
// command that would not fit is a broken invariant of its caller.

#include "common/CardBounds.h"
#include "dashrec/core/SDDebug.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>

#define VK_FORMAT_COMMAND(cmd, ...)                                                                \
    do {                                                                                           \
        if (std::snprintf(cmd, sizeof(cmd), __VA_ARGS__) >= static_cast<int>(sizeof(cmd)))         \
            VK_ASSERT_REPORT("strlen(cmd) < sizeof(cmd)");                                         \
    } while (0)

namespace vk {

// A card that never answers holds a command on it in the kernel for ever.
// These wait for one `timeoutMs` at most, and are false when it did not end.

// Runs `command` as std::system does; one not ended in time is killed.
bool RunShellWithin(const char* command, int timeoutMs);

// What a sync of the card is given where its caller can wait for it.
constexpr int CARD_SYNC_WAIT_MS = CardBounds::SYNC_MS;

// Runs "sync", or shares one started after the call. Each caller waits its
// own `timeoutMs` at most, whoever else waits. One not ended in time is left
// to end when the card answers, and until it has, no other is started: the
// call is false at once. So a hung card costs its callers one wait each, and
// leaves one sync behind, however often they sync.
bool SyncWithin(int timeoutMs);

// Asks for a sync of the card a moment from now and returns at once: what
// the caller writes meanwhile (a new recording's first pictures, its
// pre-record among them) goes to the card with it, where a sync first would
// hold them back. Asks meanwhile share that sync, and none starts within a
// second of the last one asked so, so these give the card one a second at
// most. It runs on a thread of its own and waits as SyncWithin does.
void SyncSoon();

// A call on the card from callers that wait for it a bound at most.
class BoundedCall {
public:
    explicit BoundedCall(const char* thread) : _thread(thread) { }
    // Runs `call` on a thread of its own, waiting `timeoutMs` for it. False
    // when it did not end in time: it is let go, to end when the card
    // answers or leaves, and until it has, no other starts here (false at
    // once), so a card that never answers holds one thread however often.
    // Callers on several threads each wait for their own call.
    bool Run(std::function<void()> call, int timeoutMs);

private:
    struct State;
    const char* _thread;
    std::mutex _lock; // guards _last
    std::shared_ptr<State> _last;
};

} // namespace vk
