#pragma once
// The recording object of one camera: its video path and, per record type,
// a GStreamer pipeline that reads the pre-record buffers (video, audio,
// subtitle) and writes them through splitmuxsink and qtmux into the files
// the program names. Everything but NewFilename and StopFileSink runs on the
// engine thread, which owns every member but those marked otherwise;
// NewFilename hands what follows a new file to it, and the power-down's
// StopFileSink reaches only the file sinks kept for it.

#include "bmworks/BmRecording.h"
#include "bmworks/BmTypes.h"
#include "bmworks/BmRtsp.h"
#include "bmworks/BmVideo.h"
#include "common/CardBounds.h"

#include <gst/gst.h>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class BmMux {
public:
    enum RecordState { RunTry = 0, Run = 1, PauseStart = 2, PauseTry = 3, Pause = 4 };

    // The fixed context of the signal handlers and timers of one record type.
    struct SignalCallbackParam {
        BmMux* pBmMux;
        RecordType recordType;
    };

    using FilenameFunction = char* (*)(CameraPosition, RecordType);
    using ErrorFunction = void (*)(CameraPosition, RecordType, BmError, std::string);
    using UnusedFilenameFunction = void (*)(CameraPosition, RecordType, const char*);

    // Room kept below the pre-allocated file size for what qtmux writes
    // beyond the media: its reserved header (120 s at 1024 bytes a second for
    // each of three tracks) and the index's own growth.
    static constexpr int kFileSizeMargin = 102400 + 120 * 1024 * 3;

    BmMux();
    ~BmMux();
    BmMux(const BmMux&) = delete;
    BmMux& operator=(const BmMux&) = delete;

    int Init(BmMux* splitPartner);
    void SetConfigBeforeStart(CameraPosition camera, int width, int height, int fps10, VideoCodec codec);
    void SetCallbackBeforeStart(FilenameFunction callback) { FilenameCallback = callback; }
    void SetNormalSplitCallback(FilenameFunction callback) { NormalSplitCallback = callback; }
    void SetErrorCallback(ErrorFunction callback) { ErrorCallback = callback; }
    void SetUnusedFilenameCallback(UnusedFilenameFunction callback) { UnusedFilenameCallback = callback; }
    int Start();
    int RunRecord(RecordType type);
    void PauseRecord(RecordType type);
    bool IsRunRecord() const;
    bool IsRunRecord(RecordType type) const;
    // On the engine thread: a start of the type waits for its last pipeline to go.
    bool StartWaits(RecordType type) const;
    // On any thread: whether the last pipeline of the type, left to stop on
    // its own, is still held by the card, so that no start of it is taken.
    bool CardHolds(RecordType type) const;
    // On any thread: whether an event, manual or parking file of this camera
    // is still to be made or closed (its pipeline runs or ends, one is left
    // to the card, or a start waits), as of the engine's last check of the
    // takes; and when the card last let one go on (µs of the engine clock,
    // 0: never): its muxer took a picture, or a file was named or closed,
    // or a pipeline came down.
    bool HeldFilesDue() const { return mHeldFilesDue; }
    uint64_t HeldFilesMovedUsec() const { return mHeldFilesMovedUsec; }
    // On the thread that saw it: the card let a recording of the type go on.
    void FileMoved(RecordType type);
    int64_t GetBufferTimeDiffUsec(RecordType type);
    void SplitNow();
    void SplitNowForSync();
    // Whether the other camera's split cuts a Normal file of fileSec that
    // began with the key unit at fileBegin, fed up to the key unit lastKey
    // after a GOP of lastGop (ns): not a file that began a moment ago, nor
    // one its own length ends at that key unit or the next.
    static bool SyncSplitCuts(GstClockTime fileBegin, GstClockTime lastKey, GstClockTime lastGop, int fileSec);
    void StartSplitFirst();
    void StopSplitFirst();
    void StopSplit();
    void SplitEmergency(RecordType type);
    void SplitEmergencyOnEngine(RecordType type);
    void UpdateMeta(RecordType type);
    // On any thread: the sink of a pipeline not asked down writes no more.
    void StopFileSink(RecordType type);
    int GetRecordFileSize();
    int GetEventRecordFileSize();
    void StopRecord();
    void Stop();
    int RunVideoOut();
    void PauseVideoOut();
    bool StartRtspLive();
    void StopRtspLive();
    void MutexLock(RecordType) {}
    void MutexUnlock(RecordType) {}

    // The launch text of a type's pipeline and the video appsrc caps.
    std::string MakeLaunchString(RecordType type);
    std::string MakeCapsString() const;

    // Engine-thread work of the signal handlers and timers (BmFeed.cpp,
    // BmMux.cpp). Each ReadData takes the next item of the track of the
    // recording it feeds, if any: true when there may be more.
    bool ReadDataVideo(BmRecording& recording);
    bool ReadDataAudio(BmRecording& recording);
    bool ReadDataSubtitle(BmRecording& recording);
    char* NewFilename(BmRecording& recording, guint fragment);
    // On the engine thread after a Normal file was named: its split time, then
    // the other camera's split (the normal-split callback).
    void NormalFileBegun();
    // Takes the type's pipeline down (BmStopPipeline); PipelineDown lets its
    // elements go once it is down, or when it was not within the bound.
    void SetNull(RecordType type);
    void PipelineDown(RecordType type, bool down);
    void ReportBusMessage(RecordType type, GstMessage* message, bool error);
    // Ends the type's file after its last picture fed: end-of-stream to its
    // pictures now, to its sound and text once they reach that picture's end.
    void EndFile(RecordType type);
    // False while the type's last file may still be finalising: wait another
    // period. A held type's is never given up while its pipeline runs.
    bool ReadyForSetNull(RecordType type);
    // The pipeline's stream has ended: every file it named is closed.
    void OnEndOfStream(RecordType type);
    // Each running recording whose muxer is stuck fails as at an element's error.
    void WatchTakes();

    // The recording of a type, while it has a pipeline (null otherwise).
    BmRecording* Recording(RecordType type) const { return mRecording[type].get(); }
    // Engine thread: the time stamps (ns) of the first and the last video
    // unit the type's recording fed (0 before any), whether its stream has
    // ended with its last file closed, and how far back from its start a
    // recording of the type may reach.
    GstClockTime FirstFedPts(RecordType type) const;
    GstClockTime LastFedPts(RecordType type) const;
    bool FileClosed(RecordType type) const;
    uint64_t StartWindowUsec(RecordType type) const;

    BmVideo mVideo;
    BmRtsp mRtsp{mVideo};
    const char* mVideosrcName[MaxRec];
    const char* mAudiosrcName[MaxRec];
    const char* mSubtitlesrcName[MaxRec];
    const char* mMuxbinName[MaxRec];
    GstElement* pGstPipeline[MaxRec] = {};
    GstElement* pGstVideosrc[MaxRec] = {};
    GstElement* pGstAudiosrc[MaxRec] = {};
    GstElement* pGstSubtitlesrc[MaxRec] = {};
    GstElement* pGstMuxbin[MaxRec] = {};
    guint mGstVideosrcId[MaxRec] = {};
    guint mGstAudiosrcId[MaxRec] = {};
    guint mGstSubtitlesrcId[MaxRec] = {};
    // The type's teardown timer: until its pipeline is asked down, then the
    // bound of its stop.
    guint mGstSetNullId[MaxRec] = {};
    guint mSplitFirstId = 0;
    guint mSplitId = 0;
    guint mTakeWatchId = 0;
    uint64_t mBufferTimeVideo[MaxRec] = {};
    uint64_t mBufferTimeAudio[MaxRec] = {};
    uint64_t mBufferTimeSubtitle[MaxRec] = {};
    // Read by the program's threads (IsRunRecord) while the engine's changes it.
    std::atomic<RecordState> mRecordState[MaxRec] = {Pause, Pause, Pause, Pause};
    SignalCallbackParam signalCallbackParam[MaxRec];
    FilenameFunction FilenameCallback = nullptr;
    FilenameFunction NormalSplitCallback = nullptr;
    ErrorFunction ErrorCallback = nullptr;
    // Told, where splitmuxsink names files, of a name the program gave that
    // nothing will be written to.
    UnusedFilenameFunction UnusedFilenameCallback = nullptr;
    BmMux* pSplitBmMux = nullptr;
    uint64_t mNormalSplitTime = 0;
    int mEventRecordTime = 60;
    uint64_t mEventPreTimeUsec = 21000000;
    int mEventCount = 0;
    bool mEmergency = false;
    bool mFileOpenWriteMode = false;
    char* strBuff;
    std::mutex mMutex[MaxRec];
    // The file sink of each pipeline not asked down: kept and let go by the
    // engine thread, stopped from the power-down's, never freed under it.
    std::mutex mFileSinkMutex;
    GstElement* pGstFilesink[MaxRec] = {};
    // The teardown after a file's end waits for the stream to end with the
    // last file closed (a loaded machine can take longer than the one second
    // to write the index), a bounded number of periods at most; a file held
    // whole in memory waits for the card, the program told after
    // kHeldSetNullPeriods (WaitForCard). CardBounds says what they add up to.
    static const int kSetNullPeriods = CardBounds::TEARDOWN_PERIODS;
    static const int kHeldSetNullPeriods = CardBounds::HELD_TOLD_PERIODS;

private:
    void ResetGstreamerParams();
    // The feed (BmFeed.cpp).
    bool Refused(const BmRecording& recording, const Nal& nal, GstClockTime pts) const;
    void BeginFile(BmRecording& recording, const Nal& nal, GstClockTime pts);
    void EndGop(BmRecording& recording, const Nal& nal, GstClockTime pts);
    // Pushes the held unit, lasting up to until where that is beyond its own length.
    void PushHeldUnit(BmRecording& recording, GstClockTime until);
    // Ends the file at end, its last picture's end.
    void EndFileAt(BmRecording& recording, GstClockTime end);
    // Pushes the sound held up to the oldest GOP end it has reached: true when it did.
    bool CutSound(BmRecording& recording);
    bool PushSoundUpToPictures(BmRecording& recording);
    bool EndSound(BmRecording& recording);
    void PushEntry(BmRecording& recording, const AudioBuffer& entry);
    void EndSubtitle(BmRecording& recording, bool nothingMore);
    bool Ending(const BmRecording& recording) const;
    GstClockTime FileBound(const BmRecording& recording) const;
    int RunRecord(RecordType type, const BmStartPoint& asked);
    void PauseWaitingStart(BmStartPoint& waiting, RecordType type);
    void RunStartAfterCard(RecordType type);
    BmStartPoint Waiting(RecordType type, const BmStartPoint& asked);
    void StartGstreamer(RecordType type);
    // A Normal file's length: the rear's is longer, so that the front's split ends it.
    int NormalFileSec() const { return mVideo.mCameraPosition == Front ? 60 : 65; }
    // The teardown of the type's pipeline, delayMs from now (1 s after a file's end).
    void ReplaceSetNullTimer(RecordType type, guint delayMs = 1000);
    void AbandonRecord(RecordType type);
    void LeaveBehind(RecordType type);
    void WaitForCard(BmRecording& recording);
    // Tells the program its recording of the type failed writing to the card.
    void ReportWriteFailed(RecordType type, const char* message);
    // Whether the type may not start: its last file is still all in memory.
    bool HeldByCard(RecordType type);
    // Gives the program back the file it named last for the recording, if
    // nothing was written to it, saying why: true when there was one.
    bool ReturnUnwritten(BmRecording& recording, const char* why, bool onEngine);
    void ReleaseElements(RecordType type);
    void KeepFileSink(RecordType type, GstElement* sink);
    void RemoveFeedSources(RecordType type);
    GstElement* NamedElement(RecordType type, const char* prefix);
    void WatchGopEnds(RecordType type);
    void HoldWholeFile(RecordType type);
    const char* CameraName() const;

    std::shared_ptr<BmRecording> mRecording[MaxRec];
    // The last pipeline of each type left to stop on its own, while the card
    // still holds it. Set on the engine thread, asked on the program's.
    mutable std::mutex mLeftBehindMutex;
    std::weak_ptr<BmRecording> mLeftBehind[MaxRec];
    // Engine thread: a start that waited behind the type's last pipeline when
    // the card kept that pipeline from coming down; made once it lets it go.
    std::optional<BmStartPoint> mStartAfterCard[MaxRec];
    std::atomic<bool> mHeldFilesDue{false};
    std::atomic<uint64_t> mHeldFilesMovedUsec{0};
};
