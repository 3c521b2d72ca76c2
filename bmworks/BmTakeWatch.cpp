#include "bmworks/BmTakeWatch.h"

BmTakeWatch::Naming::Naming()
{
    sNamings++;
    sNamingNow++;
}

BmTakeWatch::Naming::~Naming()
{
    sNamingNow--;
}

void BmTakeWatch::Took(GstClockTime pts)
{
    mTakenPts = pts;
    mTakes++;
}

// A check counts when the muxer took nothing since the last one while the
// camera gave the recording more, pictures pushed wait, and the program
// named no file: a camera that gives nothing leaves the muxer rightly
// waiting for the next key unit, and a feed that pushed nothing has nothing
// for it to take.
bool BmTakeWatch::Stuck(uint64_t newestUnitUsec, GstClockTime lastPushedPts)
{
    uint64_t takes = mTakes;
    uint64_t namings = sNamings;
    bool named = namings != mNamingsSeen || sNamingNow > 0;
    bool idle = takes == mTakesSeen && !named && newestUnitUsec != mNewestUnitSeen && lastPushedPts > mTakenPts;
    mTakesSeen = takes;
    mNamingsSeen = namings;
    mNewestUnitSeen = newestUnitUsec;
    mIdleChecks = idle ? mIdleChecks + 1 : 0;
    if (mStuck || mIdleChecks < kStuckChecks)
        return false;
    mStuck = true;
    return true;
}
