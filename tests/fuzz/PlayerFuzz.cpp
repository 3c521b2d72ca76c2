// libFuzzer target: the units a demuxer hands the player, as the playback
// pipeline's appsink gives them to BmDemux::OnSample, into a started player
// (decoder channel, display channel, its decoder task on the engine loop):
// how it gathers them into pictures and hands those on.
// Each input is one file played: the player starts, takes every unit, stops.
// It runs a pipeline (an appsrc into the appsink) because the demuxer takes
// each unit only as a sample it pulls from its appsink, and the engine's loop
// because the player starts and stops on it.
//
// Input: one byte of codec (bit 0: H.264), then units, each
//   flags  bit 0 delta unit, bit 1 header, bit 2 no time stamp, bit 3 a
//          seek before it; bits 4-6 a repeat count r
//   step   signed, the time stamp's step in ms (0: the same picture)
//   length 2 bytes, little-endian, then as many bytes (fewer at the end),
//          repeated 4^r times up to twice the player's buffer, so that
//          units of megabytes need no megabytes of input.

#include "GstStart.h"

#include "tests/bmworks/EngineRun.h"

#include "bmworks/BmDemux.h"
#include "mpp_comm/mpp_comm_vo.h"
#include "mpp_comm/soc_vdec.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kDecoderChannel = 15;
constexpr size_t kUnitHeaderBytes = 4;
constexpr size_t kMaxUnitBytes = 2 * BmPlayer::kInputBytes;

// The display the player draws into, as the live view leaves it.
void OpenDisplay()
{
    VO_DEV_CFG_S device = {320, 480};
    VO_CHN_CFG_S channel = {0, 0, 320, 480, 0};
    if (mpp_comm_vo_dev_create(VO_TYPE_LCD, &device) != 0 ||
        mpp_comm_vo_chn_layer_create(0, &channel, 0, 0, 255) != 0 || mpp_comm_vo_chn_layer_visible(0, 0, 1) != 0)
        std::abort();
}

BmDemux& Demux()
{
    static BmDemux* demux = [] {
        fuzz::StartGStreamer();
        Engine();
        OpenDisplay();
        auto* made = new BmDemux;
        made->Init();
        made->bmPlayer.mVideoDecoderId = kDecoderChannel;
        return made;
    }();
    return *demux;
}

// Where a unit's bytes are written: one block for every unit, as each is
// pulled from the appsink and let go before the next is written (the appsink
// keeps no last sample), so that units of megabytes take no fresh pages. A
// unit ends where the block ends: a read past it is still caught.
uint8_t* UnitBlock()
{
    static auto* block = new uint8_t[kMaxUnitBytes];
    return block;
}

// The next unit of the input, or null at its end.
GstBuffer* NextUnit(const uint8_t*& data, const uint8_t* end, GstClockTime& pts, bool& seek)
{
    if (static_cast<size_t>(end - data) < kUnitHeaderBytes)
        return nullptr;
    uint8_t flags = data[0];
    auto step = static_cast<int8_t>(data[1]);
    size_t length = std::min<size_t>(data[2] | data[3] << 8, static_cast<size_t>(end - data) - kUnitHeaderBytes);
    const uint8_t* bytes = data + kUnitHeaderBytes;
    data = bytes + length;
    size_t total = std::min(length << 2 * ((flags >> 4) & 7), kMaxUnitBytes);
    size_t offset = kMaxUnitBytes - total;
    uint8_t* unit = UnitBlock() + offset;
    for (size_t at = 0; at < total; at += length)
        std::memcpy(unit + at, bytes, std::min(length, total - at));
    GstBuffer* buffer = total == 0 ? gst_buffer_new()
                                   : gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, UnitBlock(), kMaxUnitBytes,
                                                                 offset, total, nullptr, nullptr);
    if (flags & 1)
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    if (flags & 2)
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_HEADER);
    pts = static_cast<GstClockTime>(std::max<int64_t>(0, static_cast<int64_t>(pts) + step * GST_MSECOND));
    GST_BUFFER_PTS(buffer) = flags & 4 ? GST_CLOCK_TIME_NONE : pts;
    seek = (flags & 8) != 0;
    return buffer;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Demux();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    BmDemux& demux = Demux();
    demux.bmPlayer.mFormat.codec = data[0] & 1 ? H264 : H265;
    GstElement* pipeline =
        gst_parse_launch("appsrc name=units ! appsink name=bmdemuxsink sync=false enable-last-sample=false", nullptr);
    if (pipeline == nullptr)
        std::abort();
    GstElement* appsrc = gst_bin_get_by_name(GST_BIN(pipeline), "units");
    GstElement* appsink = gst_bin_get_by_name(GST_BIN(pipeline), "bmdemuxsink");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    // The decoder behind the player is the platform's, here libavcodec, whose
    // own parsing is not what this target is for: its channel is made and
    // started as the player does, then takes nothing. So the decoder task,
    // which would only wait on the engine loop for pictures that never come
    // and hold back the player's stop by as long, is taken off again.
    OnEngine([&] {
        if (demux.bmPlayer.Start() != 0 || SOC_MPI_VDEC_StopRecvStream(kDecoderChannel) != 0)
            std::abort();
        g_source_remove(demux.bmPlayer.mVideoDecoderTaskId);
        demux.bmPlayer.mVideoDecoderTaskId = 0;
    });
    demux.mAwaitKeyUnit = false;
    demux.mStreamValid = false;
    demux.pGstDemuxsink = appsink; // the sink whose samples reach the player

    const uint8_t* end = data + size;
    const uint8_t* at = data + 1;
    GstClockTime pts = GST_SECOND;
    bool seek = false;
    while (GstBuffer* buffer = NextUnit(at, end, pts, seek)) {
        // A seek flushes the pipeline before its first unit comes.
        if (seek)
            demux.mAwaitKeyUnit = true;
        gst_app_src_push_buffer(GST_APP_SRC(appsrc), buffer);
        if (demux.OnSample(appsink) != GST_FLOW_OK)
            std::abort();
    }
    demux.pGstDemuxsink = nullptr;
    OnEngine([&] { demux.bmPlayer.Stop(); });
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(appsrc);
    gst_object_unref(appsink);
    gst_object_unref(pipeline);
    return 0;
}
