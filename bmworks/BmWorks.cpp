/*
 * Ties the engine together: one object, made on first use and never deleted, holds the two camera
 * muxes, the demuxer and a GLib main loop run on a thread of its own. Most public calls store a
 * value and post a callback with BmPost, so that the camera work runs on the engine loop's thread.
 * Each callback returns G_SOURCE_REMOVE, so a post runs once. Init must come before the calls that
 * post; Shutdown stops the cameras, ends the loop and joins its thread. Small tables turn size,
 * rate and layout enums into numbers, and the image settings go to the front camera only.
 */
#include "bmworks/bmworks.h"

#include "bmworks/BmAudio.h"
#include "bmworks/BmDebug.h"
#include "bmworks/BmGstPlatform.h"
#include "bmworks/BmLog.h"
#include "bmworks/BmOverlay.h"
#include "bmworks/BmPost.h"
#include "bmworks/BmSubtitle.h"
#include "mpp_comm/mpp_comm_sys.h"
#include "mpp_comm/soc_vdec.h"

#include <chrono>
#include <future>

// Defined here; Init sets it up only while it is still null, so a second Init does not set it up
// again.
GST_DEBUG_CATEGORY(bmworks_debug);

// Indexed by the CameraPosition and RecordType values; RunVideoOut prints from the first.
const char* const BmWorks::CameraPositionName[MaxCam] = {"Front", "Rear"};
const char* const BmWorks::RecordTypeName[MaxRec] = {"Normal", "Event", "Manual", "Parking"};

namespace {

// GetWidth, GetHeight and GetVideoSize search this table in order and stop at the first match.
struct SizeRow {
    VideoSize size;
    int width;
    int height;
};

const SizeRow kSizes[] = {
    {UHD, 3840, 2160}, {WQHD, 2560, 1440}, {SHD, 2304, 1296}, {FHD, 1920, 1080}, {HD, 1280, 720},
};

// Frames per ten seconds; 25, 27 and 29 are a little above the nominal rate.
struct Fps10Row {
    // For F25 the display task steps its time stamps by 10000000 / 251 = 39840 us. A rate with no
    // row, such as F6, gets 300 from GetFps10.
    DynamicFps fps;
    int fps10;
};

const Fps10Row kFps10[] = {
    {F7, 70}, {F16, 160}, {F22, 220}, {F25, 251}, {F27, 275}, {F29, 299}, {F30, 300}, {F60, 600},
};

// Display channel of each camera per layout; channel 0 is the main picture.
struct LayoutRow {
    // gSetVideoOutConfig copies the two channel ids into the cameras and uses the three flags for
    // visibility and for running or pausing each display.
    VideoOutConfig config;
    int frontChannel;
    int rearChannel;
    bool smallVisible; // channel 1; channel 0 is always shown
    bool frontRuns;
    bool rearRuns;
};

// For VocRear, the rear camera takes channel 0, the front camera channel 1, channel 1 is hidden,
// and only the rear display runs. A config with no row changes nothing.
const LayoutRow kLayouts[] = {
    {VocFront, 0, 1, false, true, false},
    {VocRear, 1, 0, false, false, true},
    {VocFrontRear, 0, 1, true, true, true},
    {VocRearFront, 1, 0, true, true, true},
};

// A camera that was never started has no display channel to run.
void ApplyDisplayRun(BmVideo& video, bool runs)
{
    // VideoOutTask also clears this id when auto split ends it, so a layout change after that
    // leaves that camera's display alone.
    if (video.mVideoOutTaskId == 0)
        return;
    if (runs)
        video.RunVideoOut();
    else
        video.PauseVideoOut();
}

// g_main_loop_run returns only after gQuitLoop; the thread then ends, which lets Shutdown's
// g_thread_join return.
gpointer gBmWorksTask(gpointer data)
{
    g_main_loop_run(static_cast<GMainLoop*>(data));
    return nullptr;
}

gboolean gQuitLoop(gpointer data)
{
    g_main_loop_quit(static_cast<GMainLoop*>(data));
    return G_SOURCE_REMOVE;
}

// What the engine started of the platform ends with it, as the board needs:
// the capture channels disabled, the encoders and display destroyed. The rear
// camera first: its display channel lies on the front camera's device.
gboolean gStopCameras(gpointer data)
{
    // The callback owns the promise: it sets the value and then deletes it. The waiter's future
    // keeps the shared state alive, so it can still be read after the delete.
    auto* stopped = static_cast<std::promise<void>*>(data);
    BmWorks* engine = BmWorks::Inst();
    engine->bmMux[Rear].mVideo.Stop();
    engine->bmMux[Front].mVideo.Stop();
    stopped->set_value();
    delete stopped;
    return G_SOURCE_REMOVE;
}

// Who waits may give up: the promise is the engine's, the future the waiter's.
std::future<void> PostCameraStop()
{
    // Made on the heap so that it outlives this call; gStopCameras frees it.
    auto* stopped = new std::promise<void>();
    std::future<void> done = stopped->get_future();
    BmPost(gStopCameras, stopped);
    return done;
}

// The rate is read when the callback runs, not when it is posted: after two quick SetCameraFps
// calls, both posts apply the later rate.
gboolean gChangeEncoderFps(gpointer data)
{
    auto* video = static_cast<BmVideo*>(data);
    video->ChangeEncoderFps(video->mDynamicFps);
    return G_SOURCE_REMOVE;
}

// The recording encoder is started with the detector because EncoderTask hands frames only while
// one of the two runs. RunVideoEnc refuses a camera that was never started.
gboolean gRunMotionDetect(gpointer data)
{
    for (BmMux& mux : static_cast<BmWorks*>(data)->bmMux) {
        if (!mux.mVideo.IsRunMotionDetect())
            mux.mVideo.RunMotionDetect();
        if (!mux.mVideo.IsRunVideoEnc())
            mux.mVideo.RunVideoEnc();
    }
    return G_SOURCE_REMOVE;
}

// Only the detector stops; a recording encoder started alongside it keeps running.
gboolean gPauseMotionDetect(gpointer data)
{
    for (BmMux& mux : static_cast<BmWorks*>(data)->bmMux) {
        if (mux.mVideo.IsRunMotionDetect())
            mux.mVideo.PauseMotionDetect();
    }
    return G_SOURCE_REMOVE;
}

gboolean gSetVideoOutConfig(gpointer data)
{
    auto* works = static_cast<BmWorks*>(data);
    for (const LayoutRow& row : kLayouts) {
        if (row.config == works->mVocConfig) {
            works->bmMux[Front].mVideo.mVideoOutChannelId = row.frontChannel;
            works->bmMux[Rear].mVideo.mVideoOutChannelId = row.rearChannel;
            BmVideo::SetVisibleLayer(0, 0, true);
            BmVideo::SetVisibleLayer(1, 0, row.smallVisible);
            ApplyDisplayRun(works->bmMux[Front].mVideo, row.frontRuns);
            ApplyDisplayRun(works->bmMux[Rear].mVideo, row.rearRuns);
        }
    }
    return G_SOURCE_REMOVE;
}

// The detector is made on the engine thread, where its analysis steps run.
gboolean gStartMotionDetector(gpointer data)
{
    // The sensitivity travels inside the pointer value (GINT_TO_POINTER), so the post has nothing
    // to free. Each call sets the sensitivity on both cameras and starts both detectors.
    for (BmMux& mux : BmWorks::Inst()->bmMux) {
        mux.mVideo.mBmMod.mSensitivity = GPOINTER_TO_INT(data);
        mux.mVideo.mBmMod.Start();
    }
    return G_SOURCE_REMOVE;
}

gboolean gRunVideoOut(gpointer data)
{
    static_cast<BmVideo*>(data)->RunVideoOut();
    return G_SOURCE_REMOVE;
}

gboolean gPauseVideoOut(gpointer data)
{
    static_cast<BmVideo*>(data)->PauseVideoOut();
    return G_SOURCE_REMOVE;
}

// These three act on whatever BmVideo they are given; the public calls always pass the front
// camera.
gboolean gRunFsadas(gpointer data)
{
    static_cast<BmVideo*>(data)->RunFsadas();
    return G_SOURCE_REMOVE;
}

gboolean gPauseFsadas(gpointer data)
{
    static_cast<BmVideo*>(data)->PauseFsadas();
    return G_SOURCE_REMOVE;
}

gboolean gResetIsp(gpointer data)
{
    static_cast<BmVideo*>(data)->ResetIsp();
    return G_SOURCE_REMOVE;
}

gboolean gStartRtspLive(gpointer data)
{
    static_cast<BmMux*>(data)->StartRtspLive();
    return G_SOURCE_REMOVE;
}

gboolean gStopRtspLive(gpointer data)
{
    static_cast<BmMux*>(data)->StopRtspLive();
    return G_SOURCE_REMOVE;
}

} // namespace

void BmWorks::StartRtspLive(CameraPosition camera)
{
    // The mux's address stays valid while it runs, since the engine object is never deleted.
    BmPost(gStartRtspLive, &bmMux[camera]);
}

void BmWorks::StopRtspLive(CameraPosition camera)
{
    BmPost(gStopRtspLive, &bmMux[camera]);
}

BmWorks::BmWorks()
{
    // One CommandParam for each camera and record type, each holding its mux's address, so each
    // pair has a fixed address to pass on.
    for (int camera = 0; camera < MaxCam; camera++) {
        for (int type = 0; type < MaxRec; type++)
            mRecordParams[camera][type] = CommandParam{&bmMux[camera], static_cast<RecordType>(type)};
    }
}

BmWorks* BmWorks::Inst()
{
    static BmWorks* works = new BmWorks(); // kept for the program's life
    return works;
}

// The argument is ignored. The platform and GStreamer are set up first, then the clock and overlay
// singletons, then the muxes and the demuxer, and last the loop thread.
int BmWorks::Init(void (*unused)(bool))
{
    (void)unused;
    gVideoDecoderScaleDown = 1;
    mpp_comm_sys_init();
    gst_init(nullptr, nullptr);
    BmGstPlatformInit();
    if (bmworks_debug == nullptr)
        GST_DEBUG_CATEGORY_INIT(bmworks_debug, "BmWorksDebug", 0, "media engine");
    BmClock::Inst();
    BmOverlay::Inst();
    bmMux[Front].Init(&bmMux[Rear]);
    bmMux[Rear].Init(nullptr);
    bmDemux.Init();
    // Made here, not on the engine thread: a Shutdown right after Init finds it.
    pGstLoop = g_main_loop_new(nullptr, FALSE);
    pGThread = g_thread_new("gBmWorksTask", gBmWorksTask, pGstLoop);
    // Gives the new thread 10 ms to start; Shutdown does not depend on it, because it posts its
    // quit.
    g_usleep(10000);
    return 0;
}

void BmWorks::Shutdown()
{
    // Done before the check below, so the driver-assistance threads are stopped even when Init
    // never ran.
    for (BmMux& mux : bmMux)
        mux.mVideo.StopFsadasThread();
    if (pGThread == nullptr)
        return;
    // The future is dropped: Shutdown does not wait for the stop itself, only for the loop's
    // thread to end.
    PostCameraStop();
    // Posted rather than quit at once: a quit before the loop runs would be lost.
    BmPost(gQuitLoop, pGstLoop);
    g_thread_join(pGThread);
    // Cleared so that a later Shutdown or StopCameras returns at once.
    pGThread = nullptr;
    g_main_loop_unref(pGstLoop);
    pGstLoop = nullptr;
}

bool BmWorks::StopCameras(int timeoutMs)
{
    if (pGThread == nullptr)
        return true;
    // false means the timeout passed first. The stop stays posted and still runs later, freeing
    // its promise.
    return PostCameraStop().wait_for(std::chrono::milliseconds(timeoutMs)) == std::future_status::ready;
}

void BmWorks::SetCongigBeforeStart(CameraPosition camera, VideoSize size)
{
    // The rate is the camera's current mDynamicFps and the codec is always H265. For example, FHD
    // at F25 gives 1920, 1080, 251.
    bmMux[camera].SetConfigBeforeStart(camera, GetWidth(size), GetHeight(size),
                                       GetFps10(bmMux[camera].mVideo.mDynamicFps), H265);
}

void BmWorks::SetFsadasCallback(CameraPosition camera, void (*callback)(int, void*, void*, int, int))
{
    (void)camera;
    // The camera argument is ignored; only the front camera gets the callback.
    FrontVideo().FsadasCallback = callback;
}

void BmWorks::SetFileWriteMode()
{
    for (BmMux& mux : bmMux)
        mux.mFileOpenWriteMode = true;
}

void BmWorks::SetEventTimeSec(int recordSec, int preSec)
{
    for (BmMux& mux : bmMux) {
        mux.mEventRecordTime = recordSec;
        // Widened to int64_t before the multiply so the int cannot overflow: 10 s gives 10000000
        // us.
        mux.mEventPreTimeUsec = static_cast<uint64_t>(static_cast<int64_t>(preSec) * 1000000);
    }
}

void BmWorks::SetCameraFps(CameraPosition camera, DynamicFps fps, const char* name)
{
    BmVideo& video = bmMux[camera].mVideo;
    // Stored at once, but the encoder is rebuilt only while it runs. A rate set while it is
    // stopped is only kept, for SetCongigBeforeStart and later reads.
    video.mDynamicFps = fps;
    if (video.IsRunVideoEnc())
        BmPost(gChangeEncoderFps, &video);
    BmPrintRule('=', 54);
    printf("            BmWorks::%s(%d)\n", name, fps);
    BmPrintRule('=', 54);
}

void BmWorks::SetFps(DynamicFps fps)
{
    SetCameraFps(Front, fps, "SetFps");
}

void BmWorks::SetFpsRear(DynamicFps fps)
{
    SetCameraFps(Rear, fps, "SetFpsRear");
}

DynamicFps BmWorks::GetFps() const
{
    return bmMux[Front].mVideo.mDynamicFps;
}

DynamicFps BmWorks::GetFpsRear() const
{
    return bmMux[Rear].mVideo.mDynamicFps;
}

void BmWorks::SetMirrorRear(bool mirror)
{
    BmVideo& rear = bmMux[Rear].mVideo;
    rear.mMirror = mirror;
    rear.SetMirror(mirror);
}

int BmWorks::Start(CameraPosition camera)
{
    if (bmMux[camera].Start() != 0) {
        BmPrintRule('=', 63);
        printf("        BmWorks::Start() error. bmMux[%d].Start()\n", camera);
        BmPrintRule('=', 63);
        // On failure, audio, subtitles and overlay are not started.
        return -1;
    }
    if (!mDontStarAudio)
        BmAudio::Inst()->Start();
    BmSubtitle::Inst()->Start();
    BmOverlay::Inst()->Start();
    return 0;
}

void BmWorks::SetOverlayText(std::string text)
{
    BmOverlay::Inst()->SetText(std::move(text));
}

void BmWorks::SetWallClock(std::time_t (*now)())
{
    BmOverlay::Inst()->SetWallClock(now);
}

int BmWorks::RunVideoOut(CameraPosition camera)
{
    printf(" %lld BmWorks::RunVideoOut()... %s \n", static_cast<long long>(BmClock::Inst()->Msec()),
           CameraPositionName[camera]);
    // Returns 0 at once; what the posted call does is not reported back.
    BmPost(gRunVideoOut, &bmMux[camera].mVideo);
    return 0;
}

int BmWorks::PauseVideoOut(CameraPosition camera)
{
    printf(" %lld BmWorks::PauseVideoOut()... %s \n", static_cast<long long>(BmClock::Inst()->Msec()),
           CameraPositionName[camera]);
    BmPost(gPauseVideoOut, &bmMux[camera].mVideo);
    return 0;
}

void BmWorks::SetMotionDetectCallback(void (*callback)(CameraPosition, int))
{
    for (BmMux& mux : bmMux)
        mux.mVideo.mBmMod.SetCallback(callback);
}

void BmWorks::SetModSensivity(int sensitivity)
{
    // Besides setting the sensitivity, this starts the detectors of both cameras.
    BmPost(gStartMotionDetector, GINT_TO_POINTER(sensitivity));
}

void BmWorks::RunMotionDetect()
{
    BmPost(gRunMotionDetect, this);
}

void BmWorks::PauseMotionDetect()
{
    BmPost(gPauseMotionDetect, this);
}

void BmWorks::SetVideoOutConfig(VideoOutConfig config)
{
    // Stored before the post, so the callback applies the newest layout when it runs.
    mVocConfig = config;
    BmPost(gSetVideoOutConfig, this);
}

void BmWorks::RunFsadas()
{
    BmPost(gRunFsadas, &FrontVideo());
}

void BmWorks::PauseFsadas()
{
    BmPost(gPauseFsadas, &FrontVideo());
}

void BmWorks::ResetIsp()
{
    BmPost(gResetIsp, &FrontVideo());
}

int BmWorks::CheckCameraRunning(CameraPosition camera)
{
    BmMux& mux = bmMux[camera];
    // Reports 0 only while both recording and the encoder run and no capture frame has been taken
    // for over 5 s. Resetting the time spaces the reports: last frame at 100 s, a check at 106 s
    // gives 0, and one at 108 s gives 1.
    if (!mux.IsRunRecord() || !mux.mVideo.IsRunVideoEnc())
        return 1;
    uint64_t now = BmClock::Inst()->Sec();
    if (now - mux.mVideo.mLastVITimeSec <= 5)
        return 1;
    mux.mVideo.mLastVITimeSec = now;
    return 0;
}

bool BmWorks::IsRunRecord(RecordType type) const
{
    // True when either camera runs that record type.
    return bmMux[Front].IsRunRecord(type) || bmMux[Rear].IsRunRecord(type);
}

bool BmWorks::CanRunRecord(RecordType type) const
{
    // False during an emergency or when either camera's card holds this type.
    return !mEmergency && !bmMux[Front].CardHolds(type) && !bmMux[Rear].CardHolds(type);
}

void BmWorks::RunDsmVideo()
{
    bmMux[Rear].mVideo.RunDsm();
}

void BmWorks::PauseDsmVideo()
{
    bmMux[Rear].mVideo.PauseDsm();
}

void BmWorks::CopyDsmVideo(char* out)
{
    bmMux[Rear].mVideo.CopyDsmBuff(out);
}

char* BmWorks::GetDsmBuffer()
{
    // Read without the lock that CopyDsmVideo takes; it stays null until the rear display task
    // copies its first frame.
    return bmMux[Rear].mVideo.pDsmBuff;
}

int BmWorks::GetDsmBufferCounter()
{
    return bmMux[Rear].mVideo.mDsmBufferCounter;
}

void BmWorks::SetAutoStop(bool keepEventOrParking)
{
    // The command is set before the flag. Without keepEventOrParking it keeps its earlier value,
    // and SendFinalFrame sends 61 final frames for command 1 and 31 for any other.
    if (keepEventOrParking)
        mAutoSplitCommand = 2;
    mAutoSplit = true;
}

int BmWorks::GetWidth(VideoSize size)
{
    for (const SizeRow& row : kSizes) {
        if (row.size == size)
            return row.width;
    }
    return 1920;
}

int BmWorks::GetHeight(VideoSize size)
{
    for (const SizeRow& row : kSizes) {
        if (row.size == size)
            return row.height;
    }
    return 1080;
}

VideoSize BmWorks::GetVideoSize(int height)
{
    for (const SizeRow& row : kSizes) {
        if (row.height == height)
            return row.size;
    }
    // A height with no row, such as 1088, gives WQHD, unlike the 1920 x 1080 fallback of the two
    // calls above.
    return WQHD;
}

int BmWorks::GetFps10(DynamicFps fps)
{
    for (const Fps10Row& row : kFps10) {
        if (row.fps == fps)
            return row.fps10;
    }
    return 300;
}

// Every image setting and reading goes to the front camera.
int BmWorks::SetPltmWDR(int value) { return FrontVideo().SetPltmWDR(value); }
int BmWorks::SetSaturation(int value) { return FrontVideo().SetSaturation(value); }
int BmWorks::SetSharpness(int value) { return FrontVideo().SetSharpness(value); }
int BmWorks::SetBrightness(int value) { return FrontVideo().SetBrightness(value); }
int BmWorks::SetExposureBias(int value) { return FrontVideo().SetExposureBias(value); }
int BmWorks::SetExposure(int value) { return FrontVideo().SetExposure(value); }
int BmWorks::SetColorTemp(int value) { return FrontVideo().SetColorTemp(value); }
int BmWorks::SetRGain(int value) { return FrontVideo().SetRGain(value); }
int BmWorks::SetBGain(int value) { return FrontVideo().SetBGain(value); }
int BmWorks::SetGrGain(int value) { return FrontVideo().SetGrGain(value); }
int BmWorks::SetGbGain(int value) { return FrontVideo().SetGbGain(value); }
int BmWorks::GetPltmWDR() { return FrontVideo().GetPltmWDR(); }
int BmWorks::GetSaturation() { return FrontVideo().GetSaturation(); }
int BmWorks::GetSharpness() { return FrontVideo().GetSharpness(); }
int BmWorks::GetBrightness() { return FrontVideo().GetBrightness(); }
int BmWorks::GetExposureBias() { return FrontVideo().GetExposureBias(); }
int BmWorks::GetExposure() { return FrontVideo().GetExposure(); }
int BmWorks::GetColorTemp() { return FrontVideo().GetColorTemp(); }
int BmWorks::GetRGain() { return FrontVideo().GetRGain(); }
int BmWorks::GetBGain() { return FrontVideo().GetBGain(); }
int BmWorks::GetGrGain() { return FrontVideo().GetGrGain(); }
int BmWorks::GetGbGain() { return FrontVideo().GetGbGain(); }
