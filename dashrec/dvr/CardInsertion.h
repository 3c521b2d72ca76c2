#pragma once
// A card's checks at its insertion: whether it opens for writing, whether it
// carries the layout, and the mount's reading of its folders. They run on a
// worker of their own: a card that does not answer holds that worker, never
// the main loop, which takes the verdict once it is in and calls the card a
// fault once it has not come in time.

#include "common/CardBounds.h"
#include "dashrec/dvr/FileLoop.h"

#include <chrono>
#include <memory>

namespace vk {

class CardInsertion {
public:
    // The longest a card's checks may take before it counts as a card that
    // does not answer.
    static constexpr int ANSWER_BOUND_MS = CardBounds::INSERTION_ANSWER_MS;

    struct Verdict {
        bool writable = false;
        bool layout = false; // carries the layout this recorder expects
        bool invalidFileSystem = false;
        // Its folders, read when it records: writable, with the layout.
        std::unique_ptr<FileLoop::Listing> listing;
    };
    enum class State { NONE, PENDING, DONE, SILENT };

    // A card came: its checks start now, or as soon as the worker of an
    // earlier card that did not answer has been let go by it. One worker
    // runs at a time, however often a silent card comes back.
    void Begin();
    // The verdict of the card that came last, waiting `waitMs` at most for
    // it: DONE with `verdict`; PENDING while its bound has not passed; SILENT
    // once it has, and the worker is let go. NONE when no card is waited for.
    State Take(Verdict& verdict, int waitMs);
    // The card left before its verdict: one still to come is dropped.
    void Drop();

private:
    using Clock = std::chrono::steady_clock;
    struct Run;

    void StartWhenFree();
    bool _waited = false;
    Clock::time_point _deadline;
    std::shared_ptr<Run> _run; // the checks of the card waited for, once started
    std::shared_ptr<Run> _worker; // the last worker started, which may still be held
};

} // namespace vk
