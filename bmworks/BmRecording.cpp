#include "bmworks/BmRecording.h"

BmRecording::BmRecording(BmMux* mux, RecordType type, uint64_t runRecordUsec)
    : pBmMux(mux), mRecordType(type), mRunRecordUsec(runRecordUsec)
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
