#pragma once
// Whether a recording's muxer still takes the pictures it is fed. It may
// wait for its input a while: splitmuxsink hands over whole GOPs, and a slow
// card holds the muxer while it writes. One that takes none for many seconds
// while the camera goes on capturing and pictures fed wait at its input is
// stuck: its recording would neither go on nor end. Time the program holds
// it, naming the next file, is not the muxer's.

#include <gst/gst.h>

#include <atomic>
#include <cstdint>

class BmTakeWatch {
public:
    // While the program names a recording's next file, on the thread that
    // feeds that muxer, syncing the card on the way: every muxer on the card
    // may wait meanwhile, and a slow card can take longer than the bound.
    // That time is the program's, and no check during it counts.
    class Naming {
    public:
        Naming();
        ~Naming();
        Naming(const Naming&) = delete;
        Naming& operator=(const Naming&) = delete;
    };

    static constexpr int kCheckMs = 1000;
    // 10 s: a card that works holds the muxer seconds at most (a GOP, a write
    // the card stalls). A false report fails a working recording as a write
    // error (both cameras pause, and it counts toward the failures that end
    // the program), where a stuck muxer costs the drive: the bound errs long.
    static constexpr int kStuckChecks = 10;

    // On the muxer's thread: it took the picture stamped pts (ns).
    void Took(GstClockTime pts);
    // On the engine thread, every kCheckMs: the buffer time (µs) of the
    // newest unit of the camera's pre-record buffer, and the time stamp (ns)
    // of the last picture pushed to the muxer's input. True once, when the
    // muxer is stuck.
    bool Stuck(uint64_t newestUnitUsec, GstClockTime lastPushedPts);

private:
    std::atomic<uint64_t> mTakes{0};
    std::atomic<GstClockTime> mTakenPts{0};
    // Engine-wide: the namings begun, and those not over yet.
    static inline std::atomic<uint64_t> sNamings{0};
    static inline std::atomic<int> sNamingNow{0};
    // Engine thread: what the last check saw, for how many checks in a row
    // the muxer took nothing, and whether it was found stuck.
    uint64_t mTakesSeen = 0;
    uint64_t mNamingsSeen = sNamings;
    uint64_t mNewestUnitSeen = 0;
    int mIdleChecks = 0;
    bool mStuck = false;
};
