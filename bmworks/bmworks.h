#pragma once
// The media engine's one entry point. The program and the bench tool reach
// the engine only through BmWorks::Inst(); the engine reaches back only
// through the function pointers it is handed. Most commands are posted to the
// engine's GLib main loop on the thread "gBmWorksTask" and run there one
// after another, between the engine's periodic frame work; the caller learns
// nothing of their outcome.

#include "bmworks/BmClock.h"
#include "bmworks/BmDemux.h"
#include "bmworks/BmMux.h"
#include "bmworks/BmTypes.h"
#include "bmworks/BmWav.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <glib.h>
#include <string>

class BmWorks {
public:
    // Made on the first call, by the run mode's main thread, and kept for the
    // program's life.
    static BmWorks* Inst();

    // Platform, GStreamer, clock and recorders, then the engine thread.
    int Init(void (*unused)(bool));
    // Ends and joins the engine's own threads: the driver-assistance frame
    // threads, then the engine loop with every task it runs (frames, feeds,
    // overlay) once what was posted before has run and the cameras are
    // stopped (StopCameras). After it the engine calls none of the callbacks
    // it was handed, so a run mode calls it before it finalises what they use.
    void Shutdown();
    // Stops on the engine loop what the cameras started of the platform
    // (capture, encoders, display; each once, the rear camera first) and
    // waits for that at most timeoutMs: false when the loop did not get to
    // it. For a program about to end, which ends even when the loop is stuck.
    // What is queued behind it makes and runs no encoder until a camera
    // starts again. Recording pipelines that do not come down (a card that
    // never answers) do not hold it up: they are stopped off the loop.
    bool StopCameras(int timeoutMs);

    // Set-up before Start, on the caller's thread.
    void SetCongigBeforeStart(CameraPosition camera, VideoSize size);
    void SetNewFileNameCallback(char* (*callback)(CameraPosition, RecordType));
    void SetErrorCallback(void (*callback)(CameraPosition, RecordType, BmError, std::string));
    // Told of a file the program named that nothing will be written to: the
    // recording that asked for it went down while the program named it.
    void SetUnusedFileNameCallback(void (*callback)(CameraPosition, RecordType, const char*));
    void SetMotionDetectCallback(void (*callback)(CameraPosition, int));
    // Installs the callback on the front camera, whatever camera is named.
    void SetFsadasCallback(CameraPosition camera, void (*callback)(int, void*, void*, int, int));
    void SetFileWriteMode();
    void DontStartAudio() { mDontStarAudio = true; }
    void SetHdr(bool hdr) { mHdr = hdr; }
    bool GetHdr() const { return mHdr; }
    // Event clip length in seconds and pre-event time in seconds, both cameras.
    void SetEventTimeSec(int recordSec, int preSec);
    // Store the rate; a running encoder changes rate on the engine thread.
    void SetFps(DynamicFps fps);
    void SetFpsRear(DynamicFps fps);
    DynamicFps GetFps() const;
    DynamicFps GetFpsRear() const;
    void SetMirrorRear(bool mirror);
    void SetModSensivity(int sensitivity);

    // Starts a camera on the caller's thread: 0, or -1 when it cannot.
    int Start(CameraPosition camera);

    // Posted commands.
    int RunRecord(CameraPosition camera, RecordType type);
    int PauseRecord(CameraPosition camera, RecordType type);
    void StopRecord(CameraPosition camera);
    void Stop(CameraPosition camera);
    int RunVideoOut(CameraPosition camera);
    int PauseVideoOut(CameraPosition camera);
    void RunMotionDetect();
    void PauseMotionDetect();
    void StartRtspLive(CameraPosition camera);
    void StopRtspLive(CameraPosition camera);
    void SetVideoOutConfig(VideoOutConfig config);
    void RunFsadas();
    void PauseFsadas();
    void ResetIsp();
    void UpdateMeta();

    // On the caller's thread.
    VideoOutConfig GetVideoOutConfig() const { return mVocConfig; }
    // 0 when the camera records but its capture has delivered nothing for
    // more than 5 s (and then again only after a further 6 s), else 1.
    int CheckCameraRunning(CameraPosition camera);
    bool IsRunRecord(RecordType type) const;
    bool IsRunRecord(CameraPosition camera, RecordType type) const { return bmMux[camera].IsRunRecord(type); }
    // On the engine thread: a start of the type waits on either camera for
    // the type's last pipeline, which the card may hold, to go.
    bool StartWaits(RecordType type) const { return bmMux[Front].StartWaits(type) || bmMux[Rear].StartWaits(type); }
    // False where a start of the type asked now would be refused: in an
    // emergency, or while the card holds the last file of the type.
    bool CanRunRecord(RecordType type) const;
    // On any thread, as of the engine's last check (once a second): whether
    // an event, manual or parking file, held in memory whole, is still to be
    // made or closed on either camera; and when the card last let one go on
    // (µs of the engine clock, 0: never).
    bool HeldFilesDue() const { return bmMux[Front].HeldFilesDue() || bmMux[Rear].HeldFilesDue(); }
    uint64_t HeldFilesMovedUsec() const
    {
        return std::max(bmMux[Front].HeldFilesMovedUsec(), bmMux[Rear].HeldFilesMovedUsec());
    }
    int64_t GetBufferTimeDiffUsec(RecordType type);
    int GetEventRunCount() const { return 0; }
    // The data text of an engine-clock second (BmClock::Sec()), the
    // recordings' subtitle entry of that second.
    void SetSubtitleText(std::string text, uint64_t second);
    void SetOverlayText(std::string text);
    // The wall clock the recordings' date and time show: the program's own,
    // which it may set (the system's until then).
    void SetWallClock(std::time_t (*now)());
    void RunDsmVideo();
    void PauseDsmVideo();
    void CopyDsmVideo(char* out);
    char* GetDsmBuffer();
    int GetDsmBufferCounter();

    // Power loss: after SetEmergency no recording starts and bus errors are
    // ignored; TrashEmergency and StopEmergency end a type's file at once;
    // SetAutoStop makes the encoders re-send their last frame and stop.
    void SetEmergency() { mEmergency = true; }
    void TrashEmergency(RecordType type);
    void StopEmergency(RecordType type);
    void SetAutoStop(bool keepEventOrParking);

    // Image tuning of the front image processor.
    int SetPltmWDR(int value);
    int SetSaturation(int value);
    int SetSharpness(int value);
    int SetBrightness(int value);
    int SetExposureBias(int value);
    int SetExposure(int value);
    int SetColorTemp(int value);
    int SetRGain(int value);
    int SetBGain(int value);
    int SetGrGain(int value);
    int SetGbGain(int value);
    int GetPltmWDR();
    int GetSaturation();
    int GetSharpness();
    int GetBrightness();
    int GetExposureBias();
    int GetExposure();
    int GetColorTemp();
    int GetRGain();
    int GetBGain();
    int GetGrGain();
    int GetGbGain();

    static int GetWidth(VideoSize size);
    static int GetHeight(VideoSize size);
    static VideoSize GetVideoSize(int height);
    // Frames per ten seconds, the unit of the encoders and recorders.
    static int GetFps10(DynamicFps fps);

    static const char* const CameraPositionName[MaxCam];
    static const char* const RecordTypeName[MaxRec];

    GMainLoop* pGstLoop = nullptr;
    GThread* pGThread = nullptr;
    BmMux bmMux[MaxCam];
    BmDemux bmDemux;
    BmWav bmWav;
    // The record commands' fixed arguments, one per camera and type: posted
    // to the engine thread, never written after construction.
    CommandParam mRecordParams[MaxCam][MaxRec];
    bool mFactoryMode = false;
    bool mHdmiMode = false;
    bool mHdr = true;
    std::atomic<VideoOutConfig> mVocConfig{VocFront}; // set by callers, laid out on the engine thread
    bool mDontStarAudio = false;
    std::atomic<bool> mEmergency{false};
    // The types whose files the power-down abandoned (TrashEmergency): their
    // sinks write nothing more, so nothing else does either.
    std::atomic<bool> mTrashed[MaxRec] = {};
    std::atomic<bool> mAutoSplit{false};
    std::atomic<int32_t> mAutoSplitCommand{1};

private:
    BmWorks();
    BmVideo& FrontVideo() { return bmMux[Front].mVideo; }
    void SetCameraFps(CameraPosition camera, DynamicFps fps, const char* name);
};
