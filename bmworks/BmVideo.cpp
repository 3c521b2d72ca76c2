// Set-up of a camera's video path: device and channel numbers, capture and
// encoder configuration by picture size, and creation of the platform objects.

#include "bmworks/BmVideo.h"

#include "bmworks/BmClock.h"
#include "bmworks/BmLog.h"
#include "bmworks/bmworks.h"
#include "mpp_comm/soc_isp.h"
#include "mpp_comm/soc_vi.h"

namespace {

// Device, channel and encoder numbers of each camera.
struct CameraParams {
    // Indexed by stream: 0 is the full-size capture, 1 the small one.
    int viDev[2];
    int viChn[2];
    int venc;
    int vencRtsp;
    int voChn;
    int voLayer;
    int voClock;
    int voPriority;
    // Only stream 1's capture type is fixed per camera; stream 0's comes from kSizeParams by
    // picture width.
    MPP_COM_VI_TYPE_E stream1Type;
    VENC_CFG_TYPE_E rtspCfg;
};

// Indexed by CameraPosition, so the Front row comes first and the Rear row second.
const CameraParams kCameraParams[MaxCam] = {
    {{0, 1}, {0, 1}, 0, 2, 0, 0, 0, 0, VI_540P_30FPS, VENC_540P_TO_360P_1M_30FPS}, // Front
    {{2, 3}, {0, 1}, 1, 3, 1, 0, 1, 2, VI_640x360, VENC_540P_TO_360P_1M_30FPS},    // Rear
};

// Stream-0 capture and recording encoder by picture width.
struct SizeParams {
    int width;
    MPP_COM_VI_TYPE_E viType;
    VENC_CFG_TYPE_E vencCfg;
};

// SetInitParams needs an exact width match here; any other width ends in g_assert.
const SizeParams kSizeParams[] = {
    {1280, VI_720P_30FPS, VENC_720P_TO_720P_4M_30FPS},
    {1920, VI_1080P_30FPS, VENC_1080P_TO_1080P_8M_30FPS},
    {2304, VI_SHD_30FPS, VENC_SHD_TO_SHD_13M_30FPS},
    {2560, VI_2K_30FPS, VENC_2K_TO_2K_16M_30FPS},
    {3840, VI_4K_30FPS, VENC_4K_TO_4K_20M_30FPS},
};

// The front capture runs at the recording rate where the sensor offers it,
// and at 27 fps for the reduced rates.
uint32_t FrontCaptureFps(DynamicFps fps)
{
    // Traced: F25, F29, F30 and F60 pass through; F6 gives 30; F7, F16, F22 and F27 fall to the
    // default of 27.
    switch (fps) {
    case F25:
    case F29:
    case F30:
    case F60:
        return fps;
    case F6:
        return 30;
    default:
        return 27;
    }
}

} // namespace

BmVideo::BmVideo() = default;

const char* BmVideo::CameraName() const
{
    return BmWorks::CameraPositionName[mCameraPosition];
}

int BmVideo::Init()
{
    pGTimerPts = g_timer_new();
    return 0;
}

void BmVideo::SetConfigBeforeStart(CameraPosition camera, int width, int height, int fps10, VideoCodec codec)
{
    mCameraPosition = camera;
    mFormat.width = width;
    mFormat.height = height;
    mFormat.fps10 = fps10;
    mFormat.codec = codec;
    // Runs after mCameraPosition and mFormat.width are set, because it looks up both tables by
    // them.
    SetInitParams();
    if (camera == Front)
        FsadasThread();
}

void BmVideo::SetInitParams()
{
    const CameraParams& p = kCameraParams[mCameraPosition];
    for (int stream = 0; stream < 2; stream++) {
        mVideoInDevId[stream] = p.viDev[stream];
        mVideoInChannelId[stream] = p.viChn[stream];
    }
    mVideoEncoderId = p.venc;
    mVideoEncoderRtspId = p.vencRtsp;
    mVideoOutChannelId = p.voChn;
    mVideoOutLayerId = p.voLayer;
    mVideoOutClockId = p.voClock;
    mVideoOutPriority = p.voPriority;
    mVideoInputConfigType[1] = p.stream1Type;
    mVideoEncoderRtspConfigType = p.rtspCfg;
    // The first row whose width matches sets stream 0's capture type and recording encoder config
    // and returns. For example, width 1920 selects VI_1080P_30FPS and the 8M encoder config.
    for (const SizeParams& s : kSizeParams) {
        if (s.width == mFormat.width) {
            mVideoInputConfigType[0] = s.viType;
            mVideoEncoderConfigType = s.vencCfg;
            return;
        }
    }
    g_assert(0);
}

int BmVideo::Start()
{
    mStarted = true;
    // Zeroed ids let the g_idle_add calls below register fresh sources.
    mVideoEncoderTaskId = mVideoOutTaskId = mVideoBufferTaskId = 0;
    mRunFlag = 0;
    mPtsVo = 0;
    // The frame table is chosen from the current rate before the encoder is made.
    SetVideoEncTable(mDynamicFps);
    const char* failed = nullptr;
    // The encoder, capture and display are made in that order, and the first failure skips the
    // rest. Whatever was already made is recorded in mMade, so a later Stop ends only those
    // objects.
    if (CreateVideoEncoder() != 0)
        failed = "Do CreateVideoEncoder() fail!";
    else if (CreateVideoIn() != 0)
        failed = "Do CreateVideoIn() fail!";
    else if (CreateVideoOut() != 0)
        failed = "Do CreateVideoOut() fail!";
    if (failed != nullptr) {
        MPP_COMM_ERR("%s", failed);
        MPP_COMM_ERR("Do CreateMppVideo() fail!");
        return -1;
    }
    printf("CreateMppVideo().................\n");
    // The motion detector is set up only once all three creations have succeeded.
    mBmMod.Init(mCameraPosition);
    if (mVideoEncoderTaskId == 0)
        mVideoEncoderTaskId = g_idle_add(gVideoEncoderTask, this);
    if (mVideoOutTaskId == 0)
        mVideoOutTaskId = g_idle_add(gVideoOutTask, this);
    if (mVideoBufferTaskId == 0)
        mVideoBufferTaskId = g_idle_add(gVideoBufferTask, this);
    // The first callback ages both pre-record buffers; the second reports only the recording
    // buffer.
    mBufferUpkeep.Start(
        1000,
        [this] {
            mVideoBuffer.DeleteOld();
            mRtspBuffer.DeleteOld();
        },
        [this] { mVideoBuffer.Report(CameraName()); });
    return 0;
}

void BmVideo::RunMotionDetect()
{
    // Resume is called only when detection was off, so repeated calls do not resume the detector
    // again.
    if (!IsRunMotionDetect())
        mBmMod.Resume();
    mRunFlag |= RunMotion;
}

// Only what Start made, each once: a second Stop, or one after a Start that
// failed half-way, asks the platform to end nothing it does not have.
void BmVideo::Stop()
{
    // This is cleared first so that work queued behind the Stop finds the camera stopped.
    mStarted = false;
    // Live streaming and encoding are paused before their sources are removed and the platform
    // objects are ended.
    if (IsRunRtsp())
        PauseRtsp();
    if (IsRunVideoEnc())
        PauseVideoEnc();
    // Each id is removed only if set, then zeroed, so a second Stop removes no source.
    for (guint* id : {&mVideoEncoderTaskId, &mVideoOutTaskId, &mVideoBufferTaskId}) {
        if (*id != 0)
            g_source_remove(*id);
        *id = 0;
    }
    mBufferUpkeep.Stop();
    // Objects are ended in creation order: encoder, capture, display.
    DestroyVideoEncoder();
    DestroyVideoIn();
    DestroyVideoOut();
    mBmMod.Uninit();
}

int BmVideo::NoteMade(int32_t object, int ret)
{
    // A failed ret records nothing. For example, ret 0 with MadeCaptureChannel << 1 sets bit 16.
    if (ret == 0)
        mMade |= object;
    return ret;
}

bool BmVideo::TakeMade(int32_t object)
{
    // The bit is cleared whether or not it was set.
    bool made = (mMade & object) != 0;
    mMade &= ~object;
    return made;
}

int BmVideo::CreateVideoIn()
{
    bool front = mCameraPosition == Front;
    socVI_ATTR_S attr[2];
    for (int stream = 0; stream < 2; stream++) {
        if (mpp_comm_vi_get_attr(mVideoInputConfigType[stream], &attr[stream]) != 0) {
            MPP_COMM_ERR("Do mpp_comm_vi_get_attr() fail!");
            return -1;
        }
        // The front camera's rate follows the recording rate through FrontCaptureFps; the rear
        // captures both streams at 30.
        attr[stream].fps = front ? FrontCaptureFps(mDynamicFps) : 30;
    }
    // WDR follows the engine's HDR setting and applies to the front camera's stream 0 only.
    if (front)
        attr[0].wdr_mode = BmWorks::Inst()->GetHdr() ? 1 : 0;
    // Stream 0's rate becomes the capture grid's rate.
    mCaptureFps = static_cast<int32_t>(attr[0].fps);
    // Both devices are made before the image processor starts, and the channels only after it.
    for (int stream = 0; stream < 2; stream++) {
        if (CreateCaptureDevice(stream, attr[stream]) != 0) {
            MPP_COMM_ERR("Do mpp_comm_vi_dev_create() fail!");
            return -1;
        }
    }
    // The DMA frame size is taken from the small stream 1.
    mBmDmaWidth = static_cast<int32_t>(attr[1].format.width);
    mBmDmaHeight = static_cast<int32_t>(attr[1].format.height);
    if (front)
        StartIsp();
    for (int stream = 0; stream < 2; stream++) {
        // The bit is 8 for stream 0 and 16 for stream 1.
        if (NoteMade(MadeCaptureChannel << stream,
                     mpp_comm_vi_chn_create(mVideoInDevId[stream], mVideoInChannelId[stream])) != 0) {
            MPP_COMM_ERR("Do mpp_comm_vi_chn_create() fail!");
            return -1;
        }
    }
    return 0;
}

// The front sensor is mounted upside down; the rear's small stream is a
// mirror view when asked, its recording never.
int BmVideo::CreateCaptureDevice(int stream, socVI_ATTR_S& attr)
{
    int dev = mVideoInDevId[stream];
    int ret = mCameraPosition == Front ? mpp_comm_vi_dev_create_rotate_180(dev, &attr)
              : stream == 1 && mMirror ? mpp_comm_vi_dev_create_mirror(dev, &attr)
                                       : mpp_comm_vi_dev_create(dev, &attr);
    // The bit is 2 for stream 0 and 4 for stream 1.
    return NoteMade(MadeCapture << stream, ret);
}

void BmVideo::DestroyVideoIn()
{
    mRunFlag &= ~(RunInput0 | RunInput1);
    for (int stream = 0; stream < 2; stream++) {
        // Channels are ended first, then the image processor, then the devices: the reverse of
        // creation.
        if (TakeMade(MadeCaptureChannel << stream))
            mpp_comm_vi_chn_destroy(mVideoInDevId[stream], mVideoInChannelId[stream]);
    }
    StopIsp();
    for (int stream = 0; stream < 2; stream++) {
        if (TakeMade(MadeCapture << stream))
            mpp_comm_vi_dev_destroy(mVideoInDevId[stream]);
    }
}

// The front image processor with its fixed modes: flicker 2, automatic
// exposure and white balance, ISO sensitivity mode 1 at 0. One that was set
// up but does not run is ended at once, as the board needs for its next start.
int BmVideo::StartIsp()
{
    int ret = SOC_MPI_ISP_Init();
    // If Init succeeds but Run fails, Exit is called. ret keeps Run's code, so MadeIsp stays
    // unset.
    if (ret == 0 && (ret = SOC_MPI_ISP_Run(0)) != 0)
        SOC_MPI_ISP_Exit();
    if (NoteMade(MadeIsp, ret) != 0) {
        MPP_COMM_ERR("Do SOC_MPI_ISP_Init/Run fail! ret:%d ", ret);
        return -1;
    }
    // The fixed modes are applied only to a processor that is running.
    SOC_MPI_ISP_SetFlicker(0, 2);
    SOC_MPI_ISP_AE_SetMode(0, 0);
    SOC_MPI_ISP_AWB_SetMode(0, 0);
    SOC_MPI_ISP_AE_SetISOSensitiveMode(0, 1);
    SOC_MPI_ISP_AE_SetISOSensitive(0, 0);
    return 0;
}

// Only the front camera runs an image processor: the rear's has none to stop.
void BmVideo::StopIsp()
{
    // For the rear camera, or after an earlier stop, no MadeIsp bit is set and nothing is called.
    if (!TakeMade(MadeIsp))
        return;
    int ret = SOC_MPI_ISP_Stop(0);
    if (ret != 0)
        MPP_COMM_ERR("Do SOC_MPI_ISP_Stop(%d) fail! ret:%d ", 0, ret);
    if ((ret = SOC_MPI_ISP_Exit()) != 0)
        MPP_COMM_ERR("Do SOC_MPI_ISP_Exit() fail! ret:%d ", ret);
}

void BmVideo::ResetIsp()
{
    // The rear camera has no image processor to restart.
    if (mCameraPosition != Front)
        return;
    StopIsp();
    StartIsp();
}

int BmVideo::CreateVideoEncoder()
{
    VENC_CFG_S cfg;
    if (mpp_comm_venc_get_cfg(mVideoEncoderConfigType, &cfg) != 0) {
        MPP_COMM_ERR("Do mpp_comm_venc_get_cfg fail!");
        return -1;
    }
    int32_t fps = mDynamicFps;
    cfg.src_fps = cfg.dst_fps = static_cast<uint32_t>(fps);
    // The GOP is at least 8 frames: F6 gives gop 8, F30 gives gop 30.
    cfg.gop = static_cast<uint32_t>(fps < 8 ? 8 : fps);
    cfg.bitrate = static_cast<uint32_t>(CalcBitrate(27, 12000000));
    if (NoteMade(MadeEncoder, mpp_comm_venc_create(mVideoEncoderId, Payload(), 0, 2, 0, &cfg)) != 0) {
        MPP_COMM_ERR("Do mpp_comm_venc_create fail!");
        return -1;
    }
    // The encoder's rate is recorded only once creation succeeded.
    mEncoderFps = fps;
    return 0;
}

void BmVideo::DestroyVideoEncoder()
{
    // The destroy call is made only for an encoder that Start made.
    if (TakeMade(MadeEncoder) && mpp_comm_venc_destroy(mVideoEncoderId) != 0)
        MPP_COMM_ERR("Do mpp_comm_venc_destroy() fail! VideoEncoderId=%d", mVideoEncoderId);
}

// The live stream runs at half the capture rate: 15, or 14 for a front
// camera whose capture runs at 27 fps or so.
int BmVideo::CreateRtspEncoder()
{
    VENC_CFG_S cfg;
    if (mpp_comm_venc_get_cfg(mVideoEncoderRtspConfigType, &cfg) != 0) {
        MPP_COMM_ERR("Do mpp_comm_venc_get_cfg fail!");
        return -1;
    }
    // The rate is 15 for the rear camera or at F30, and 14 otherwise. This encoder is not recorded
    // in mMade.
    cfg.src_fps = cfg.dst_fps = (mCameraPosition == Rear || mDynamicFps == F30) ? 15 : 14;
    cfg.gop = 16;
    if (mpp_comm_venc_create(mVideoEncoderRtspId, PT_H264, 0, 2, 0, &cfg) != 0) {
        MPP_COMM_ERR("Do mpp_comm_venc_create fail!");
        return -1;
    }
    return 0;
}

namespace {

// Picture sizes the bitrate rule knows, by height.
struct BitrateRow {
    int height;
    double pixels;
    double h265Factor;
};

// The pixel counts are width times height: 1280x720, 1920x1080, 2304x1296 and 2560x1440.
const BitrateRow kBitrateRows[] = {
    {720, 921600, 0.8},
    {1080, 2073600, 0.8},
    {1296, 2985984, 0.75},
    {1440, 3686400, 0.7},
};

} // namespace

int BmVideo::CalcBitrate(int refFps, int baseBitrate)
{
    // The row is matched on height alone, and the last matching row wins.
    const BitrateRow* row = nullptr;
    for (const BitrateRow& r : kBitrateRows) {
        if (r.height == mFormat.height)
            row = &r;
    }
    // An unlisted height, such as 2160, returns baseBitrate unscaled.
    if (row == nullptr) {
        BmPrintRule('E', 65);
        printf("             %s Unknown resolution = %d * %d\n", CameraName(), mFormat.width, mFormat.height);
        BmPrintRule('E', 65);
        return baseBitrate;
    }
    // Scaled against 2560x1440. Traced for 1920x1080 H.265 at F30 with refFps 27 and base
    // 12000000: s=0.5625, f=1.111, so 12000000*0.5625*1.111=7500000, then *0.8 gives 6000000.
    double s = row->pixels / 3686400.0;
    double f = static_cast<double>(mDynamicFps) / refFps;
    double rate = baseBitrate * s * f;
    if (mFormat.codec == H265)
        rate *= row->h265Factor;
    BmPrintRule('=', 61);
    printf("          %s Calculated bitrate = %d\n", CameraName(), static_cast<int>(rate));
    printf("          %d * %d, fps = %lf, s=%lf, f=%lf\n", mFormat.width, mFormat.height,
           static_cast<double>(mDynamicFps), s, f);
    BmPrintRule('=', 61);
    // The fraction is truncated toward zero.
    return static_cast<int>(rate);
}

int BmVideo::SetMirror(int value)
{
    // Only stream 1's device is mirrored; mMirror, which CreateCaptureDevice reads, is left
    // unchanged.
    int ret = SOC_MPI_VI_SetVippMirror(mVideoInDevId[1], value);
    if (ret != 0) {
        MPP_COMM_ERR("vi_dev:%d SetMirror failed! ret:%d ", mVideoInDevId[1], ret);
        return -1;
    }
    return 0;
}
