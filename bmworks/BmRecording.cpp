/*
 * Keeps the state of one recording that crosses threads. A hold pins pre-record video, sound and
 * text. A queue passes GOP ends from the engine thread to the muxer's. The name of a file not yet
 * written to is kept too, and each list has its own mutex.
 */
#include "bmworks/BmRecording.h"

#include "bmworks/BmAudio.h"
#include "bmworks/BmNaming.h"
#include "bmworks/BmSubtitle.h"
#include "bmworks/BmVideoBuffer.h"

namespace {

// How much earlier than the first picture's its sound and text may be stored.
constexpr uint64_t kStoredAheadUsec = 2000000;

uint64_t StoredAhead(uint64_t fromUsec)
{
    // Clamps at zero: 5000000 gives 3000000, and 1500000 gives 0.
    return fromUsec > kStoredAheadUsec ? fromUsec - kStoredAheadUsec : 0;
}

} // namespace

BmPreRecordHold::BmPreRecordHold(BmVideoBuffer& video, uint64_t fromUsec, uint64_t reachUsec)
    : mVideo(video), mFromUsec(fromUsec), mReachUsec(reachUsec)
{
    mVideo.mVideoBufferList.Hold(mFromUsec, mReachUsec);
    BmAudio::Inst()->mAudioBuffer.mAudioBufferList.Hold(StoredAhead(mFromUsec), mReachUsec);
    BmSubtitle::Inst()->mSubtitleBuffer.mAudioBufferList.Hold(StoredAhead(mFromUsec), mReachUsec);
}

BmPreRecordHold::~BmPreRecordHold()
{
    // Lets go of exactly the ranges the constructor held, from the same const values.
    mVideo.mVideoBufferList.LetGo(mFromUsec, mReachUsec);
    BmAudio::Inst()->mAudioBuffer.mAudioBufferList.LetGo(StoredAhead(mFromUsec), mReachUsec);
    BmSubtitle::Inst()->mSubtitleBuffer.mAudioBufferList.LetGo(StoredAhead(mFromUsec), mReachUsec);
}

BmRecording::BmRecording(BmMux* mux, RecordType type, uint64_t runRecordUsec)
    : pBmMux(mux), mRecordType(type), mRunRecordUsec(runRecordUsec), mNumber(BmNaming::NewRecording())
{
}

void BmRecording::AddGopEnd(GstClockTime key)
{
    std::lock_guard<std::mutex> lock(mGopEndsMutex);
    mGopEnds.push_back(key);
}

bool BmRecording::TakeGopEnd(GstClockTime pts)
{
    std::lock_guard<std::mutex> lock(mGopEndsMutex);
    bool end = false;
    // With ends 100, 200 and 300 and a pts of 250, this pops 100 and 200 and returns true.
    while (!mGopEnds.empty() && mGopEnds.front() <= pts) {
        end = true;
        mGopEnds.pop_front();
    }
    return end;
}

void BmRecording::Named(const char* path)
{
    std::lock_guard<std::mutex> lock(mNamedMutex);
    mUnwritten = path;
    mReturned = false;
}

bool BmRecording::Writes()
{
    std::lock_guard<std::mutex> lock(mNamedMutex);
    // Once cleared, a later TakeUnwritten finds nothing. The result is false once the name was
    // handed back.
    mUnwritten.clear();
    return !mReturned;
}

std::string BmRecording::TakeUnwritten()
{
    std::lock_guard<std::mutex> lock(mNamedMutex);
    std::string name;
    name.swap(mUnwritten);
    mReturned = mReturned || !name.empty();
    return name;
}
