/*
 * Plays recorded video on the media platform. Start creates a decoder channel sized from mFormat,
 * starts the display channel and allocates two platform memory blocks: one gathers an access unit
 * of input, the other holds a raw picture. WriteStream is called once per NAL unit and gathers
 * units that share a time stamp. SendPending hands them to the decoder as one frame once a new
 * stamp arrives. An idle task on the main loop takes each decoded picture to the display, and Stop
 * removes that task before tearing down the channel and freeing both blocks.
 */
#include "bmworks/BmPlayer.h"

#include "bmworks/BmClock.h"
#include "bmworks/BmLog.h"
#include "bmworks/bmworks.h"
#include "mpp_comm/mpp_comm_vdec.h"
#include "mpp_comm/mpp_comm_vo.h"
#include "mpp_comm/soc_vo.h"
#include "mpp_comm/soc_sys.h"

#include <algorithm>
#include <cstring>

namespace {

// Bounds in ms on the decoder taking one frame and on one poll for a picture; each poll blocks the
// loop that runs it, so it stays short.
constexpr int kSendTimeoutMs = 100;
constexpr int kImageTimeoutMs = 10;

gboolean gVideoDecoderTask(gpointer data)
{
    static_cast<BmPlayer*>(data)->ShowDecodedPicture();
    // Continue keeps the idle source running on every loop pass until Stop removes it by id.
    return G_SOURCE_CONTINUE;
}

int gVideoDecoderEvent(void* cookie, MPP_CHN_S* pChn, int event, void* pEventData)
{
    (void)cookie;
    (void)pEventData;
    // Only events from a decoder channel are logged; nothing else is done with any event.
    if (pChn == nullptr || pChn->mModId != MOD_ID_VDEC)
        return 0;
    if (event == SOC_VDEC_EVENT_END_OF_STREAM)
        printf("EVEVEVEVEVEVEVEVEVEVEVEVEVEVEVEVEVEVEVEVEVEVEVEV..dec end\n");
    else
        printf("EVEVEVEVEVEVEVEVEVEVEVEVEVEVEVEVEVEVEVEVEVEVEVEV..%d\n", event);
    return 0;
}

} // namespace

int BmPlayer::Init()
{
    // Zero means no decoder task, so the next StartStreaming adds one.
    mVideoDecoderTaskId = 0;
    return 0;
}

int BmPlayer::Start()
{
    int ret = CreateVideoDecoder();
    if (ret != 0) {
        MPP_COMM_ERR("Do CreateVideoDecoder() fail! ret:%d", ret);
        return -1;
    }
    // Undone at once: a player that did not start is not stopped.
    if (StartStreaming() != 0) {
        Stop();
        return -1;
    }
    return 0;
}

int BmPlayer::StartStreaming()
{
    int ret = SOC_MPI_VDEC_StartRecvStream(mVideoDecoderId);
    if (ret != 0) {
        MPP_COMM_ERR("Do SOC_MPI_VDEC_StartRecvStream fail! vdec_chn:%d ret:%d", mVideoDecoderId, ret);
        return -1;
    }
    // The live view's display owns the channel; playback only makes sure it runs.
    ret = mpp_comm_vo_chn_layer_start(mVideoOutChannelId, mVideoOutLayerId);
    if (ret != 0) {
        MPP_COMM_ERR("Do mpp_comm_vo_chn_start() VideoOutChannelId:%d fail! ret:%d", mVideoOutChannelId, ret);
        return -1;
    }
    // A block allocated before a failure stays allocated until Start's Stop frees it.
    if (AllocVideoFrame() != 0 || AllocVideoDecoderFrame() != 0)
        return -1;
    // The check keeps a repeated StartStreaming from adding a second idle source that would poll
    // the same channel.
    if (mVideoDecoderTaskId == 0)
        mVideoDecoderTaskId = g_idle_add(gVideoDecoderTask, this);
    return 0;
}

void BmPlayer::Stop()
{
    // Removed first so no later loop pass polls a channel that is gone.
    if (mVideoDecoderTaskId != 0) {
        g_source_remove(mVideoDecoderTaskId);
        mVideoDecoderTaskId = 0;
    }
    int ret = SOC_MPI_VDEC_StopRecvStream(mVideoDecoderId);
    if (ret != 0)
        MPP_COMM_ERR("Do SOC_MPI_VDEC_StopRecvStream fail! vdec_chn:%d ret:%d", mVideoDecoderId, ret);
    DestroyVideoDecoder();
    // Both free functions return at once on a null block, so Stop also undoes a Start that failed
    // halfway.
    FreeVideoFrame();
    FreeVideoDecoderFrame();
}

int BmPlayer::CreateVideoDecoder()
{
    // The size is what the file claims, and the decoder and the frame buffer
    // are sized from it: beyond the largest recording's it is no recording of
    // this camera, and its bytes would overflow the buffer's size.
    const int maxWidth = BmWorks::GetWidth(UHD);
    const int maxHeight = BmWorks::GetHeight(UHD);
    // The default 960x540 passes; a size of zero or less, or one past the UHD size, is refused
    // before anything is created.
    if (mFormat.width < 1 || mFormat.width > maxWidth || mFormat.height < 1 || mFormat.height > maxHeight) {
        MPP_COMM_ERR("Picture size %dx%d is beyond the decoder's %dx%d", mFormat.width, mFormat.height, maxWidth,
                     maxHeight);
        return -1;
    }
    VDEC_CFG_S cfg;
    cfg.width = static_cast<uint32_t>(mFormat.width);
    cfg.height = static_cast<uint32_t>(mFormat.height);
    cfg.rotation = ROTATE_90;
    // Any codec but H265 is decoded as H264.
    cfg.codec_type = mFormat.codec == H265 ? PT_H265 : PT_H264;
    int ret = mpp_comm_vdec_create(mVideoDecoderId, &cfg, nullptr);
    if (ret != 0) {
        MPP_COMM_ERR("Do mpp_comm_vdec_create fail!  vdec_chn:%d  ret:%d", mVideoDecoderId, ret);
        return -1;
    }
    SOC_CALLBACK_S callback = {this, gVideoDecoderEvent};
    SOC_MPI_VDEC_RegisterCallback(mVideoDecoderId, &callback);
    return 0;
}

void BmPlayer::DestroyVideoDecoder()
{
    if (mpp_comm_vdec_destroy(mVideoDecoderId) != 0)
        MPP_COMM_ERR("Do mpp_comm_vdec_destroy fail! vdec_chn:%d", mVideoDecoderId);
}

int BmPlayer::AllocVideoFrame()
{
    uint32_t width = static_cast<uint32_t>(mFormat.width);
    uint32_t height = static_cast<uint32_t>(mFormat.height);
    // For 960x540, luma is 518400 bytes and the whole block 777600.
    uint32_t lumaBytes = width * height;
    void* block = nullptr;
    int ret = SOC_MPI_SYS_MmzAlloc_Cached(&mPhysicalVoAddr, &block, lumaBytes * 3 / 2);
    if (ret != 0) {
        MPP_COMM_ERR("Do SOC_MPI_SYS_MmzAlloc_Cached fail! size:%u ret:0x%x", lumaBytes * 3 / 2, ret);
        return -1;
    }
    pVirtualVoAddr = static_cast<uint8_t*>(block);
    // Chroma is set to 128, the neutral value, so chroma that WriteFrame does not overwrite shows
    // no colour.
    std::memset(pVirtualVoAddr + lumaBytes, 128, lumaBytes / 2);
    VIDEO_FRAME_S& f = mVideoFrame.VFrame;
    f = VIDEO_FRAME_S{};
    f.mWidth = width;
    f.mHeight = height;
    f.mField = VIDEO_FIELD_FRAME;
    f.mPixelFormat = MM_PIXEL_FORMAT_YVU_PLANAR_420;
    for (int plane = 0; plane < 3; plane++) {
        // Planes 1 and 2 each take a quarter of the luma size: at 960x540 the planes begin at 0,
        // 518400 and 648000.
        uint32_t offset = plane == 0 ? 0 : lumaBytes + (plane - 1) * lumaBytes / 4;
        f.mPhyAddr[plane] = mPhysicalVoAddr + offset;
        f.mpVirAddr[plane] = pVirtualVoAddr + offset;
    }
    f.mOffsetBottom = 1080;
    f.mOffsetRight = static_cast<int16_t>(width);
    return 0;
}

void BmPlayer::FreeVideoFrame()
{
    if (pVirtualVoAddr == nullptr)
        return;
    SOC_MPI_SYS_MmzFree(mPhysicalVoAddr, pVirtualVoAddr);
    pVirtualVoAddr = nullptr;
    mPhysicalVoAddr = 0;
    // Clearing the frame leaves no addresses of the freed block behind.
    mVideoFrame = VIDEO_FRAME_INFO_S{};
}

void BmPlayer::WriteFrame(const Nal& nal)
{
    if (pVirtualVoAddr == nullptr)
        return;
    // Copies at most one picture's bytes (777600 at 960x540), and nothing for a negative length.
    size_t bytes = static_cast<size_t>(mFormat.width) * mFormat.height * 3 / 2;
    std::memcpy(pVirtualVoAddr, nal.buffer, std::min(bytes, static_cast<size_t>(std::max(nal.length, 0))));
    mVideoFrame.VFrame.mpts = nal.pts;
    SOC_MPI_VO_SendFrame(mVideoOutChannelId * 4 + mVideoOutLayerId, mVideoOutChannelId, &mVideoFrame, 0);
}

int BmPlayer::AllocVideoDecoderFrame()
{
    void* block = nullptr;
    int ret = SOC_MPI_SYS_MmzAlloc_Cached(&mPhysicalVdAddr, &block, kInputBytes);
    if (ret != 0) {
        MPP_COMM_ERR("Do SOC_MPI_SYS_MmzAlloc_Cached fail! size:%d ret:0x%x", kInputBytes, ret);
        return -1;
    }
    pVirtualVdAddr = static_cast<uint8_t*>(block);
    // A fresh block starts an empty access unit, with no stamp and no skipping.
    mVdecFrame = VDEC_STREAM_S{};
    mVdecFrame.pAddr = pVirtualVdAddr;
    mLastOffset = 0;
    mLastPts = 0;
    mDropping = false;
    return 0;
}

void BmPlayer::FreeVideoDecoderFrame()
{
    if (pVirtualVdAddr == nullptr)
        return;
    SOC_MPI_SYS_MmzFree(mPhysicalVdAddr, pVirtualVdAddr);
    pVirtualVdAddr = nullptr;
    mPhysicalVdAddr = 0;
    mVdecFrame = VDEC_STREAM_S{};
    mLastOffset = 0; // what was pending is dropped
}

void BmPlayer::SendPending()
{
    // Nothing gathered means nothing is sent, as for a stream's first unit.
    if (mLastOffset <= 0)
        return;
    mVdecFrame.pAddr = pVirtualVdAddr;
    mVdecFrame.mLen = static_cast<uint32_t>(mLastOffset);
    mVdecFrame.mbEndOfFrame = 1;
    mVdecFrame.mbEndOfStream = 0;
    mVdecFrame.mPTS = mLastPts;
    if (SOC_MPI_VDEC_SendStream(mVideoDecoderId, &mVdecFrame, kSendTimeoutMs) != 0)
        MPP_COMM_ERR("Do SOC_MPI_VDEC_SendStream fail! ");
    // Reset even when sending failed: the frame is lost, not retried.
    mLastOffset = 0;
}

void BmPlayer::WriteStream(const Nal& nal, bool hasPts)
{
    if (pVirtualVdAddr == nullptr)
        return;
    mLastTimeMsec = BmClock::Inst()->Msec();
    // A new stamp sends the unit gathered before it and ends any skipping. With stamps 40, 40 and
    // 80, the two units at 40 go as one frame when 80 arrives. A unit without a stamp first sends
    // what was pending.
    if (hasPts && nal.pts != mLastPts) {
        SendPending();
        mDropping = false;
        mLastPts = nal.pts;
    } else if (!hasPts) {
        SendPending();
    }
    if (mDropping)
        return;
    // An access unit larger than the buffer is skipped whole: half of one
    // would only give the decoder a broken picture.
    if (nal.length > kInputBytes - mLastOffset) {
        printf("BmPlayer::WriteStream() unit of %d bytes dropped, %d pending, buffer %d\n", nal.length,
               mLastOffset, kInputBytes);
        mLastOffset = 0;
        mDropping = true;
        return;
    }
    memcpy(pVirtualVdAddr + mLastOffset, nal.buffer, static_cast<size_t>(nal.length));
    mLastOffset += nal.length;
}

void BmPlayer::ShowDecodedPicture()
{
    VIDEO_FRAME_INFO_S frame;
    // Returns with nothing shown when no picture is ready within 10 ms.
    if (SOC_MPI_VDEC_GetImage(mVideoDecoderId, &frame, kImageTimeoutMs) != 0)
        return;
    SOC_MPI_VO_SendFrame(mVideoOutChannelId * 4 + mVideoOutLayerId, mVideoOutChannelId, &frame, kImageTimeoutMs);
    // Each picture taken goes back to the decoder, whether or not the display took it.
    if (SOC_MPI_VDEC_ReleaseImage(mVideoDecoderId, &frame) != 0)
        MPP_COMM_ERR("SOC_MPI_VDEC_ReleaseImage() fail!");
}
