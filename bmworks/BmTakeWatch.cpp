#include "bmworks/BmTakeWatch.h"

void BmTakeWatch::Took(GstClockTime pts)
{
    mTakenPts = pts;
    mTakes++;
}

// A check counts when the muxer took nothing since the last one while the
// camera gave the recording more and pictures fed wait: a camera that gives
// nothing leaves the muxer rightly waiting for the next key unit.
bool BmTakeWatch::Stuck(uint64_t newestUnitUsec, GstClockTime lastFedPts)
{
    uint64_t takes = mTakes;
    bool idle = takes == mTakesSeen && newestUnitUsec != mNewestUnitSeen && lastFedPts > mTakenPts;
    mTakesSeen = takes;
    mNewestUnitSeen = newestUnitUsec;
    mIdleChecks = idle ? mIdleChecks + 1 : 0;
    if (mStuck || mIdleChecks < kStuckChecks)
        return false;
    mStuck = true;
    return true;
}
