// The facade's recording commands: posted to the engine thread, but for the
// power-loss operations, which act at once on the caller's thread.

#include "bmworks/bmworks.h"

#include "bmworks/BmLog.h"
#include "bmworks/BmPost.h"
#include "bmworks/BmSubtitle.h"

#include <algorithm>
#include <cstdio>

namespace {

// The record commands receive a CommandParam from mRecordParams, which is never written after
// construction, so the pointer is still valid when this runs later on the engine thread. Returning
// G_SOURCE_REMOVE makes each post run exactly once.
gboolean gRunRecord(gpointer data)
{
    auto* param = static_cast<CommandParam*>(data);
    param->pBmMux->RunRecord(param->recordType);
    return G_SOURCE_REMOVE;
}

gboolean gPauseRecord(gpointer data)
{
    auto* param = static_cast<CommandParam*>(data);
    param->pBmMux->PauseRecord(param->recordType);
    return G_SOURCE_REMOVE;
}

// Stop commands are posted with the camera's BmMux itself, a member of the singleton, so no
// parameter block is needed.
gboolean gStopRecord(gpointer data)
{
    static_cast<BmMux*>(data)->StopRecord();
    return G_SOURCE_REMOVE;
}

gboolean gStop(gpointer data)
{
    static_cast<BmMux*>(data)->Stop();
    return G_SOURCE_REMOVE;
}

gboolean gUpdateMeta(gpointer data)
{
    // In one engine-thread pass, this updates the metadata of every record type on both cameras.
    for (BmMux& mux : static_cast<BmWorks*>(data)->bmMux) {
        for (int type = 0; type < MaxRec; type++)
            mux.UpdateMeta(static_cast<RecordType>(type));
    }
    return G_SOURCE_REMOVE;
}

// When one camera's Normal file splits, the other follows.
char* gNormalSplit(CameraPosition camera, RecordType)
{
    // This splits the other camera's file: Front maps to Rear, and any other position maps to
    // Front.
    BmWorks::Inst()->bmMux[camera == Front ? Rear : Front].SplitNowForSync();
    return nullptr;
}

} // namespace

// The 0 returned only means the command was posted; whether recording really starts is never
// reported back.
int BmWorks::RunRecord(CameraPosition camera, RecordType type)
{
    printf(" %lld BmWorks::RunRecord()... %s_%s \n", static_cast<long long>(BmClock::Inst()->Msec()),
           CameraPositionName[camera], RecordTypeName[type]);
    BmPost(gRunRecord, &mRecordParams[camera][type]);
    return 0;
}

int BmWorks::PauseRecord(CameraPosition camera, RecordType type)
{
    printf(" %lld BmWorks::PauseRecord()... %s_%s \n", static_cast<long long>(BmClock::Inst()->Msec()),
           CameraPositionName[camera], RecordTypeName[type]);
    BmPost(gPauseRecord, &mRecordParams[camera][type]);
    return 0;
}

void BmWorks::StopRecord(CameraPosition camera)
{
    BmPost(gStopRecord, &bmMux[camera]);
}

void BmWorks::Stop(CameraPosition camera)
{
    BmPost(gStop, &bmMux[camera]);
}

void BmWorks::UpdateMeta()
{
    BmPost(gUpdateMeta, this);
}

// gNormalSplit is installed alongside the caller's naming callback, so the two cameras' Normal
// splits stay linked whenever naming is set up.
void BmWorks::SetNewFileNameCallback(char* (*callback)(CameraPosition, RecordType))
{
    for (BmMux& mux : bmMux) {
        mux.SetCallbackBeforeStart(callback);
        mux.SetNormalSplitCallback(gNormalSplit);
    }
}

void BmWorks::SetErrorCallback(void (*callback)(CameraPosition, RecordType, BmError, std::string))
{
    for (BmMux& mux : bmMux)
        mux.SetErrorCallback(callback);
}

void BmWorks::SetUnusedFileNameCallback(void (*callback)(CameraPosition, RecordType, const char*))
{
    for (BmMux& mux : bmMux)
        mux.SetUnusedFilenameCallback(callback);
}

// Returns the largest diff among the cameras recording the type. It is 0 when none records or
// every diff is negative. For example, front at 40000 µs with rear idle gives 40000.
int64_t BmWorks::GetBufferTimeDiffUsec(RecordType type)
{
    int64_t diff = 0;
    for (BmMux& mux : bmMux) {
        if (mux.IsRunRecord(type))
            diff = std::max(diff, mux.GetBufferTimeDiffUsec(type));
    }
    return diff;
}

void BmWorks::SetSubtitleText(std::string text, uint64_t second)
{
    BmSubtitle::Inst()->SetText(std::move(text), second);
}

// Runs at once on the caller's thread. The flag is set first, and then each camera's file sink of
// the type is stopped.
void BmWorks::TrashEmergency(RecordType type)
{
    mTrashed[type] = true;
    for (BmMux& mux : bmMux)
        mux.StopFileSink(type);
}

// Unlike TrashEmergency, this sets no flag and splits each camera's file of the type instead of
// stopping the sink.
void BmWorks::StopEmergency(RecordType type)
{
    for (BmMux& mux : bmMux)
        mux.SplitEmergency(type);
}
