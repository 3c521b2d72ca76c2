#pragma once
// Whether a recording's muxer still takes the pictures it is fed. It may
// wait for its input a while: splitmuxsink hands over whole GOPs, and a slow
// card holds the muxer while it writes. One that takes none for many seconds
// while the camera goes on capturing and pictures fed wait at its input is
// stuck: its recording would neither go on nor end. Time the program holds
// it, naming the next file, is not the muxer's, up to a bound of its own.

#include "common/CardBounds.h"

#include <gst/gst.h>

#include <atomic>
#include <cstdint>

class BmTakeWatch {
public:
    // While the program names this recording's next file, on the thread that
    // feeds its muxer, syncing the card on the way: the muxer waits
    // meanwhile, and a slow card can take longer than the bound for taking.
    // That time is the program's, and no check of this recording counts
    // during it, unless one naming outlasts kNamingStuckChecks: a card that
    // never answers holds the recording for ever.
    class Naming {
    public:
        explicit Naming(BmTakeWatch& watch);
        ~Naming();
        Naming(const Naming&) = delete;
        Naming& operator=(const Naming&) = delete;

    private:
        BmTakeWatch& mWatch;
    };

    // What holds a stuck recording.
    enum class Stall { None, Muxer, Naming };

    // The bounds and why they are what they are: CardBounds. A false report
    // fails a working recording as a write error (it counts toward the
    // failures that end the program), where a stuck muxer costs the drive.
    static constexpr int kCheckMs = CardBounds::TAKE_CHECK_MS;
    static constexpr int kStuckChecks = CardBounds::MUXER_STUCK_CHECKS;
    static constexpr int kNamingStuckChecks = CardBounds::NAMING_STUCK_CHECKS;
    // An event, manual or parking recording has its whole file in memory
    // (held) and ends by its length.
    static constexpr int kHeldStuckChecks = CardBounds::HELD_STUCK_CHECKS;

    explicit BmTakeWatch(bool held = false) : mHeld(held) {}

    // On the muxer's thread: it took the picture stamped pts (ns).
    void Took(GstClockTime pts);
    // On the engine thread, every kCheckMs: the buffer time (µs) of the
    // newest unit of the camera's pre-record buffer, and the time stamp (ns)
    // of the last picture pushed to the muxer's input. Not None once, when
    // the recording is stuck.
    Stall Stuck(uint64_t newestUnitUsec, GstClockTime lastPushedPts);
    // The seconds a stall of that kind went on before it was found.
    static int BoundSec(Stall stall, bool held = false);
    // On any thread: whether the program is naming this recording's next file.
    bool IsNaming() const { return mNamingNow > 0; }

private:
    // How many checks in a row a stall of that kind takes to be found.
    static int Checks(Stall stall, bool held);

    const bool mHeld;
    std::atomic<uint64_t> mTakes{0};
    std::atomic<GstClockTime> mTakenPts{0};
    // The namings begun, and those not over yet.
    std::atomic<uint64_t> mNamings{0};
    std::atomic<int> mNamingNow{0};
    // Engine thread: what the last check saw, for how many checks in a row
    // the muxer took nothing and one naming went on, and whether the
    // recording was found stuck.
    uint64_t mTakesSeen = 0;
    uint64_t mNamingsSeen = 0;
    uint64_t mNewestUnitSeen = 0;
    int mIdleChecks = 0;
    int mNamingChecks = 0;
    bool mStuck = false;
};
