#include "bmworks/BmTakeWatch.h"

BmTakeWatch::Naming::Naming(BmTakeWatch& watch) : mWatch(watch)
{
    mWatch.mNamings++;
    mWatch.mNamingNow++;
}

BmTakeWatch::Naming::~Naming()
{
    mWatch.mNamingNow--;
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
// for it to take. A naming counts on its own, for as long as the same one
// goes on.
BmTakeWatch::Stall BmTakeWatch::Stuck(uint64_t newestUnitUsec, GstClockTime lastPushedPts)
{
    uint64_t takes = mTakes;
    uint64_t namings = mNamings;
    bool namingNow = mNamingNow > 0;
    bool named = namings != mNamingsSeen || namingNow;
    bool idle = takes == mTakesSeen && !named && newestUnitUsec != mNewestUnitSeen && lastPushedPts > mTakenPts;
    mIdleChecks = idle ? mIdleChecks + 1 : 0;
    mNamingChecks = !namingNow ? 0 : namings == mNamingsSeen ? mNamingChecks + 1 : 1;
    mTakesSeen = takes;
    mNamingsSeen = namings;
    mNewestUnitSeen = newestUnitUsec;
    Stall stall = mIdleChecks >= Checks(Stall::Muxer, mHeld) ? Stall::Muxer
                  : mNamingChecks >= kNamingStuckChecks     ? Stall::Naming
                                                            : Stall::None;
    if (mStuck || stall == Stall::None)
        return Stall::None;
    mStuck = true;
    return stall;
}

int BmTakeWatch::Checks(Stall stall, bool held)
{
    return stall == Stall::Naming ? kNamingStuckChecks : held ? kHeldStuckChecks : kStuckChecks;
}

int BmTakeWatch::BoundSec(Stall stall, bool held)
{
    return Checks(stall, held) * kCheckMs / 1000;
}
