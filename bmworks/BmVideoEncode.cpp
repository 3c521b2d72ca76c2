// A camera's encoding at run time: the frame-reduction tables, the encoder
// and buffer tasks of the engine loop, starting and pausing the encoders and
// captures, and the run-time rate change.

#include "bmworks/BmClock.h"
#include "bmworks/BmLog.h"
#include "bmworks/BmOverlay.h"
#include "bmworks/BmVideo.h"
#include "bmworks/bmworks.h"
#include "mpp_comm/mpp_comm_vo.h"

namespace {

const int32_t gEncodingFrame6[5] = {1, 0, 0, 0, 0};

// 1000 twelve times, then 100 1000
const int32_t gEncodingFrame7[55] = {
    1, 0, 0, 0, 1,  0, 0, 0, 1, 0,  0, 0, 1, 0, 0,  0, 1, 0, 0, 0,
    1, 0, 0, 0, 1,  0, 0, 0, 1, 0,  0, 0, 1, 0, 0,  0, 1, 0, 0, 0,
    1, 0, 0, 0, 1,  0, 0, 0, 1, 0,  0, 1, 0, 0, 0,
};

const int32_t gEncodingFrame16[55] = {
    1, 1, 0, 1, 0,  1, 1, 0, 1, 0,  1, 0, 1, 0, 1,  1, 0, 1, 0, 1,
    1, 0, 1, 0, 1,  1, 0, 1, 0, 1,  1, 0, 1, 0, 1,  1, 0, 1, 0, 1,
    0, 1, 0, 1, 1,  0, 1, 0, 1, 1,  0, 1, 0, 1, 0,
};

const int32_t gEncodingFrame22[55] = {
    1, 1, 1, 1, 0,  1, 1, 1, 1, 0,  1, 1, 1, 1, 0,  1, 1, 1, 1, 0,
    1, 1, 1, 1, 0,  1, 1, 1, 1, 0,  1, 1, 1, 1, 0,  1, 1, 1, 1, 0,
    1, 1, 1, 1, 0,  1, 1, 1, 1, 0,  1, 1, 1, 1, 0,
};

const int32_t gEncodingFrameNone[55] = {
    1, 1, 1, 1, 1,  1, 1, 1, 1, 1,  1, 1, 1, 1, 1,  1, 1, 1, 1, 1,
    1, 1, 1, 1, 1,  1, 1, 1, 1, 1,  1, 1, 1, 1, 1,  1, 1, 1, 1, 1,
    1, 1, 1, 1, 1,  1, 1, 1, 1, 1,  1, 1, 1, 1, 1,
};

struct FpsTable {
    DynamicFps fps;
    BmFrameTable table;
};

const FpsTable kFpsTables[] = {
    {F6, {gEncodingFrame6, 5}},       {F7, {gEncodingFrame7, 55}},     {F16, {gEncodingFrame16, 55}},
    {F22, {gEncodingFrame22, 55}},    {F25, {gEncodingFrameNone, 55}}, {F27, {gEncodingFrameNone, 55}},
    {F29, {gEncodingFrameNone, 55}},  {F30, {gEncodingFrameNone, 55}}, {F60, {gEncodingFrameNone, 55}},
};

// Older captures than this are not moments the platform stamped: it has no
// frames of seconds ago to hand out.
constexpr uint64_t kCaptureAgeLimitUsec = 2000000;

} // namespace

void BmVideo::SetVideoEncTable(DynamicFps fps)
{
    for (const FpsTable& row : kFpsTables) {
        if (row.fps == fps)
            mEncodingFrameTable = row.table;
    }
    BmPrintRule('=', 58);
    printf("          %s BmVideo::SetVideoEncTable(%d)\n", CameraName(), fps);
    BmPrintRule('=', 58);
}

// The table travels with its own length, so that a rate stored ahead of the
// posted table change never indexes past the table in use.
bool BmVideo::TableSends(int32_t frameCount) const
{
    const BmFrameTable& t = mEncodingFrameTable;
    return t.entries != nullptr && t.entries[frameCount % t.length] != 0;
}

gboolean BmVideo::gVideoEncoderTask(gpointer data)
{
    auto* video = static_cast<BmVideo*>(data);
    int keep = video->EncoderTask();
    // The final frames are sent: the task is gone, and a Stop has none to remove.
    if (keep == 0)
        video->mVideoEncoderTaskId = 0;
    return keep;
}

int BmVideo::EncoderTask()
{
    if (!IsRunVideoEnc() && !IsRunMotionDetect())
        return 1;
    BmWorks* works = BmWorks::Inst();
    if (works->mAutoSplit)
        return SendFinalFrame(works->mAutoSplitCommand);
    // Every frame the capture holds, not one a turn: a turn of the engine
    // loop that outlasts a frame interval leaves more than one, and taking
    // one a turn the engine would fall behind until the capture's ring
    // overwrote frames it had not taken.
    VIDEO_FRAME_INFO_S frame;
    while (TakeCaptureFrame(frame))
        SendFrame(frame, 10);
    return 1;
}

// The last picture again, its time stamp's low bits marking a final frame,
// until the power-down's count is reached: 0 then, and the task ends.
int BmVideo::SendFinalFrame(int32_t command)
{
    int limit = command == 1 ? 61 : 31;
    if (mLastFrameCount >= limit) {
        printf("############### %s Video Encoder Complete frame_count = %d, fps=%d\n", CameraName(), mLastFrameCount,
               mDynamicFps.load());
        return 0;
    }
    VIDEO_FRAME_INFO_S frame = last_video_frame;
    frame.VFrame.mpts = StampNextSlot() + command;
    mLastFrameCount++;
    SendFrame(frame, 30);
    return 1;
}

// To the recording encoder (as its rate's table says) and the motion detector.
void BmVideo::SendFrame(VIDEO_FRAME_INFO_S& frame, int timeoutMs)
{
    // The recording goes on while a live stream runs: both encoders get frames.
    bool held = IsRunVideoEnc() && mEncodingFrameCount == 0 && !OpensFirstGop(frame.VFrame.mpts);
    if (IsRunVideoEnc() && !held && TableSends(mEncodingFrameCount)) {
        int ret = SOC_MPI_VENC_SendFrame(mVideoEncoderId, &frame, timeoutMs);
        if (ret != 0)
            MPP_COMM_ERR("Do SOC_MPI_VENC_SendFrame() fail! ret:0x%x VideoEncoderId=%d", ret, mVideoEncoderId);
    }
    if (IsRunMotionDetect())
        mBmMod.SendFrame(&frame, nullptr);
    if (!held)
        mEncodingFrameCount++;
}

// The muxer takes a GOP only once the subtitle entry of the second its last
// picture lies in is made, just before that second is over (the G-sensor's
// last round). A key unit just after a whole second would hold every GOP
// back almost a second, what a power cut then loses on top; one shortly
// before it, next to nothing. Where the encoder takes every frame the
// capture makes, a GOP lasts one second and the first key unit places them
// all: the encoder then begins with a frame late in a second, in a window
// wider than a frame interval. At other rates, or after a second of frames
// without one in it, it begins at once.
bool BmVideo::OpensFirstGop(uint64_t ptsUsec)
{
    uint64_t phase = ptsUsec % 1000000;
    if (mEncoderFps != mCaptureFps || (phase >= kFirstKeyFromUsec && phase < kFirstKeyToUsec))
        return true;
    // Counted in frames captured, not by the clock: an engine held up longer
    // than that still finds the window among the frames the capture kept.
    if (mFirstGopWaitUsec == 0)
        mFirstGopWaitUsec = ptsUsec;
    return ptsUsec >= mFirstGopWaitUsec + 1000000;
}

// Takes the next stream-0 frame and stamps it. It stays held as the last
// frame until the next one replaces it; a frame with no place on the grid is
// given back at once.
bool BmVideo::TakeCaptureFrame(VIDEO_FRAME_INFO_S& frame)
{
    if (SOC_MPI_VI_GetFrame(mVideoInDevId[0], mVideoInChannelId[0], &frame, 1) != 0)
        return false;
    mLastVITimeSec = BmClock::Inst()->Sec();
    uint64_t pts = StampPts(BmClock::Inst()->MomentOf(frame.VFrame.mpts, kCaptureAgeLimitUsec));
    if (pts == 0) {
        SOC_MPI_VI_ReleaseFrame(mVideoInDevId[0], mVideoInChannelId[0], &frame);
        return false;
    }
    frame.VFrame.mField = VIDEO_FIELD_FRAME;
    frame.VFrame.mOffsetTop = 0;
    frame.VFrame.mOffsetLeft = 0;
    frame.VFrame.mVideoFormat = 0;
    frame.VFrame.mCompressMode = 0;
    frame.VFrame.mpts = pts;
    ReleaseLastFrame();
    last_video_frame = frame;
    mLastFrameHeld = true;
    return true;
}

// Time stamps lie on the grid of the capture's rate from the first frame on:
// each frame takes the slot its capture moment is nearest to, so a frame
// taken late keeps its moment and one never taken leaves whole intervals.
// A frame whose slot is already taken (a camera a little faster than its
// rate) has no place and gets 0.
uint64_t BmVideo::StampPts(uint64_t captureUsec)
{
    if (mEncodingFrameCount == 0) {
        mPtsBase = captureUsec;
        mPtsSlot = 0;
    } else {
        int64_t since = static_cast<int64_t>(captureUsec - mPtsBase);
        int64_t slot = (since * mCaptureFps + 500000) / 1000000;
        if (since < 0 || slot <= mPtsSlot) {
            // A lost picture: the file shows the one before it for a frame longer.
            printf("%s frame captured at %llu us has no slot after slot %lld, dropped\n", CameraName(),
                   static_cast<unsigned long long>(captureUsec), static_cast<long long>(mPtsSlot));
            return 0;
        }
        mPtsSlot = slot;
    }
    return SlotPts();
}

uint64_t BmVideo::StampNextSlot()
{
    mPtsSlot++;
    return SlotPts();
}

uint64_t BmVideo::SlotPts() const
{
    uint64_t pts = mPtsBase + static_cast<uint64_t>(mPtsSlot) * 1000000 / static_cast<uint64_t>(mCaptureFps);
    return pts & ~3ULL;
}

void BmVideo::ReleaseLastFrame()
{
    if (!mLastFrameHeld)
        return;
    mLastFrameHeld = false;
    if (SOC_MPI_VI_ReleaseFrame(mVideoInDevId[0], mVideoInChannelId[0], &last_video_frame) != 0)
        MPP_COMM_ERR("Do SOC_MPI_VI_ReleaseFrame() fail! VideoInId=%d, VideoInChannelId=%d", mVideoInDevId[0],
                     mVideoInChannelId[0]);
}

gboolean BmVideo::gVideoBufferTask(gpointer data)
{
    auto* video = static_cast<BmVideo*>(data);
    video->TakeUnits(video->mVideoEncoderId, video->Payload(), video->mVideoBuffer);
    if (video->IsRunRtsp())
        video->TakeUnits(video->mVideoEncoderRtspId, PT_H264, video->mRtspBuffer);
    return 1;
}

// Every unit the encoder holds, not one a turn: the encoder task hands it
// every frame the capture holds, and taking one unit a turn the recording
// would fall ever further behind the cameras once a turn of the engine loop
// outlasts a frame interval. Only the first take waits for a unit.
void BmVideo::TakeUnits(int32_t encoderId, int payload, BmVideoBuffer& buffer)
{
    for (int timeoutMs = 10; TakeUnit(encoderId, payload, buffer, timeoutMs); timeoutMs = 0) {
    }
}

bool BmVideo::TakeUnit(int32_t encoderId, int payload, BmVideoBuffer& buffer, int timeoutMs)
{
    Nal nal;
    int keyFrame = 0;
    if (mpp_comm_venc_get_stream_to_new_buffer(encoderId, payload, timeoutMs, &nal.buffer, &nal.length, &nal.pts,
                                               &keyFrame) != 0)
        return false;
    if (nal.length > 0) {
        nal.keyFrame = keyFrame;
        nal.fps = mEncoderFps;
        buffer.Add(nal);
    }
    return true;
}

int BmVideo::RunVideoEnc()
{
    if (IsRunVideoEnc() || !mStarted)
        return -1;
    mEncodingFrameCount = 0;
    mFirstGopWaitUsec = 0;
    mLastVITimeSec = BmClock::Inst()->Sec();
    int ret = SOC_MPI_VENC_StartRecvPic(mVideoEncoderId);
    if (ret != 0) {
        MPP_COMM_ERR("Do SOC_MPI_VENC_StartRecvPic() fail! ret:%d VideoEncoderId=%d ", ret, mVideoEncoderId);
        return -1;
    }
    if (!IsRunVideoIn(0))
        RunVideoIn(0);
    BmOverlay::Inst()->Add(mCameraPosition, MOD_ID_VENC, 0, mVideoEncoderId, mFormat.width, mFormat.height);
    mRunFlag |= RunEncoder;
    return 0;
}

void BmVideo::PauseVideoEnc()
{
    mRunFlag &= ~RunEncoder;
    BmOverlay::Inst()->Remove(mCameraPosition);
    ReleaseLastFrame();
    PauseVideoIn(0);
    int ret = SOC_MPI_VENC_StopRecvPic(mVideoEncoderId);
    if (ret != 0)
        MPP_COMM_ERR("Do SOC_MPI_VENC_StopRecvPic() fail! ret:%d VideoEncoderId=%d ", ret, mVideoEncoderId);
}

void BmVideo::RunVideoIn(int stream)
{
    int ret = SOC_MPI_VI_EnableVirChn(mVideoInDevId[stream], mVideoInChannelId[stream]);
    if (ret != 0)
        MPP_COMM_ERR("Do SOC_MPI_VI_EnableVirChn() fail! ret:%d ", ret);
    mRunFlag |= stream == 0 ? RunInput0 : RunInput1;
}

void BmVideo::PauseVideoIn(int stream)
{
    mRunFlag &= ~(stream == 0 ? RunInput0 : RunInput1);
    int ret = SOC_MPI_VI_DisableVirChn(mVideoInDevId[stream], mVideoInChannelId[stream]);
    if (ret != 0)
        MPP_COMM_ERR("Do SOC_MPI_VI_DisableVirChn() fail! ret:%d ", ret);
}

void BmVideo::RunRtsp()
{
    if (!mStarted)
        return;
    int ret = mpp_comm_vo_chn_layer_start(mVideoOutChannelId, mVideoOutLayerId);
    if (ret != 0) {
        MPP_COMM_ERR("Do mpp_comm_vo_chn_start() VideoOutChannelId:%d fail! ret:%d", mVideoOutChannelId, ret);
        return;
    }
    if (CreateRtspEncoder() != 0)
        return;
    ret = SOC_MPI_VENC_StartRecvPic(mVideoEncoderRtspId);
    if (ret != 0) {
        MPP_COMM_ERR("Do SOC_MPI_VENC_StartRecvPic() fail! ret:%d VideoEncoderId=%d ", ret, mVideoEncoderRtspId);
        return;
    }
    if (!IsRunVideoIn(1))
        RunVideoIn(1);
    mRunFlag |= RunLive;
}

void BmVideo::PauseRtsp()
{
    mRunFlag &= ~RunLive;
    // The live view shares the channel: stopping it under a running display
    // would blank the LCD when the phone's stream ends.
    if (!IsRunVideoOut()) {
        PauseVideoIn(1);
        int stopped = mpp_comm_vo_chn_layer_stop(mVideoOutChannelId, mVideoOutLayerId);
        if (stopped != 0)
            MPP_COMM_ERR("Do mpp_comm_vo_chn_stop vo_chn:%d fail! ret:%d", mVideoOutChannelId, stopped);
    }
    int ret = SOC_MPI_VENC_StopRecvPic(mVideoEncoderRtspId);
    if (ret != 0)
        MPP_COMM_ERR("Do SOC_MPI_VENC_StopRecvPic() fail! ret:%d VideoEncoderId=%d ", ret, mVideoEncoderRtspId);
    mpp_comm_venc_destroy(mVideoEncoderRtspId);
}

int BmVideo::ChangeEncoderFps(int fps)
{
    if (!mStarted)
        return 0;
    bool running = IsRunVideoEnc();
    if (running)
        PauseVideoEnc();
    SetVideoEncTable(static_cast<DynamicFps>(fps));
    mVideoBuffer.DeleteOld();
    DestroyVideoEncoder();
    CreateVideoEncoder();
    if (running)
        RunVideoEnc();
    return 1;
}

int BmVideo::ReadStream(int (BmVideoBuffer::*get)(uint64_t&, Nal&) const, BmVideoBuffer& buffer, uint64_t& time,
                        Nal& unit, int timeoutMs)
{
    int ret = (buffer.*get)(time, unit);
    for (int retry = 0; ret != 0 && retry < timeoutMs / 10; retry++) {
        g_usleep(10000);
        ret = (buffer.*get)(time, unit);
    }
    return ret;
}

int BmVideo::ReadStreamOld(uint64_t& time, Nal& unit, int timeoutMs)
{
    return ReadStream(&BmVideoBuffer::GetOld, mVideoBuffer, time, unit, timeoutMs);
}

int BmVideo::ReadStreamRtsp(uint64_t& time, Nal& unit, int timeoutMs)
{
    return ReadStream(&BmVideoBuffer::GetOld, mRtspBuffer, time, unit, timeoutMs);
}

int BmVideo::ReadStreamNew(uint64_t& time, Nal& unit, int timeoutMs)
{
    return ReadStream(&BmVideoBuffer::GetNew, mVideoBuffer, time, unit, timeoutMs);
}
