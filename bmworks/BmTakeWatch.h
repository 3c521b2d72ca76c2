#pragma once
// Whether a recording's muxer still takes the pictures it is fed. It may
// wait for its input a while: splitmuxsink hands over whole GOPs, and a slow
// card holds the muxer while it writes. One that takes none for many seconds
// while the camera goes on capturing and pictures fed wait at its input is
// stuck: its recording would neither go on nor end.

#include <gst/gst.h>

#include <atomic>
#include <cstdint>

class BmTakeWatch {
public:
    static constexpr int kCheckMs = 1000;
    // 10 s: a card that works holds the muxer seconds at most (a GOP, a write the card stalls, a new file's sync),
    // and a false report costs one restarted recording, where a stuck muxer costs the drive.
    static constexpr int kStuckChecks = 10;

    // On the muxer's thread: it took the picture stamped pts (ns).
    void Took(GstClockTime pts);
    // On the engine thread, every kCheckMs: the buffer time (µs) of the
    // newest unit of the camera's pre-record buffer, and the time stamp (ns)
    // of the last picture fed. True once, when the muxer is stuck.
    bool Stuck(uint64_t newestUnitUsec, GstClockTime lastFedPts);

private:
    std::atomic<uint64_t> mTakes{0};
    std::atomic<GstClockTime> mTakenPts{0};
    // Engine thread: what the last check saw, for how many checks in a row
    // the muxer took nothing, and whether it was found stuck.
    uint64_t mTakesSeen = 0;
    uint64_t mNewestUnitSeen = 0;
    int mIdleChecks = 0;
    bool mStuck = false;
};
