#include "bmworks/BmAudio.h"

#include "bmworks/BmClock.h"
#include "bmworks/BmFeed.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// A chunk holds at least the 100 ms the feed stamps it with: a capture
// device's 10 ms periods would otherwise make every recording push 25
// chunks a second through its pipeline.
constexpr int kChunkBytes = 8000 * 2 / 10;
constexpr int kBytesPerMsec = 8000 * 2 / 1000;

// A capture that stalls hands its sound over late, in a burst: the samples
// keep their own moments for as long as the pre-record buffer keeps sound.
constexpr uint64_t kSampleAgeLimitUsec = 30000000;
// A chunk that begins this much after the last one ended follows a hole in
// the capture (samples it lost), which silence fills; less is its jitter.
constexpr uint64_t kHoleUsec = 40000;

uint64_t DurationUsec(int bytes)
{
    return static_cast<uint64_t>(bytes) * 1000 / kBytesPerMsec;
}

// The engine-clock moment of a sample's first byte: its time stamp is a
// running time of the capture pipeline, whose clock is the monotonic one.
uint64_t SampleMoment(GstSample* sample, GstElement* pipeline)
{
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    const GstSegment* segment = gst_sample_get_segment(sample);
    GstClockTime running = segment != nullptr && GST_BUFFER_PTS_IS_VALID(buffer)
                               ? gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer))
                               : GST_CLOCK_TIME_NONE;
    if (!GST_CLOCK_TIME_IS_VALID(running))
        return BmClock::Inst()->Usec();
    uint64_t monotonicUsec = (gst_element_get_base_time(pipeline) + running) / 1000;
    return BmClock::Inst()->MomentOf(monotonicUsec, kSampleAgeLimitUsec);
}

GstFlowReturn NewSample(GstElement* sink, gpointer data)
{
    auto* audio = static_cast<BmAudio*>(data);
    GstSample* sample = nullptr;
    g_signal_emit_by_name(sink, "pull-sample", &sample);
    if (sample == nullptr)
        return GST_FLOW_OK;
    GstMapInfo map;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (buffer != nullptr && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        audio->AddSample(reinterpret_cast<const char*>(map.data), static_cast<int>(map.size),
                         SampleMoment(sample, audio->pGstPipeline));
        gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

} // namespace

int BmReadOld(const BmAudioBuffer& buffer, uint64_t& position, AudioBuffer& out, int waitMs)
{
    for (int tries = waitMs / 10;; tries--) {
        if (buffer.GetOld(position, out) == 0)
            return 0;
        if (tries <= 0)
            return -1;
        g_usleep(10000);
    }
}

BmAudio* BmAudio::Inst()
{
    static BmAudio* audio = new BmAudio(); // kept for the program's life
    return audio;
}

void BmAudio::Start()
{
    if (mStarted)
        return;
    // Cleared before the streaming thread starts filling it.
    mTempBuffer.length = mTempBuffer.count = 0;
    mNextPts = 0;
    StartGstreamer();
    gStartAudioTask();
    gst_element_set_state(pGstPipeline, GST_STATE_PLAYING);
    mStarted = true;
}

void BmAudio::Stop()
{
    if (!mStarted)
        return;
    gst_element_set_state(pGstPipeline, GST_STATE_NULL);
    gStopAudioTask();
    mStarted = false;
}

void BmAudio::StartGstreamer()
{
    pGstPipeline = gst_parse_launch(MakeLaunchString(), nullptr);
    BmAssert(pGstPipeline != nullptr, "pGstPipeline");
    // The samples' time stamps are read on the engine's clock, which is the
    // monotonic one; a sound card's own clock would drift from it.
    GstClock* monotonic = gst_system_clock_obtain();
    gst_pipeline_use_clock(GST_PIPELINE(pGstPipeline), monotonic);
    gst_object_unref(monotonic);
    pGstAudiosink = gst_bin_get_by_name(GST_BIN(pGstPipeline), "bmaudio_sink");
    BmAssert(pGstAudiosink != nullptr, "pGstAudiosink");
    GstCaps* caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate", G_TYPE_INT, 8000,
                                        "channels", G_TYPE_INT, 1, nullptr);
    g_object_set(pGstAudiosink, "emit-signals", TRUE, "caps", caps, nullptr);
    gst_caps_unref(caps);
    g_signal_connect(pGstAudiosink, "new-sample", G_CALLBACK(NewSample), this);
}

void BmAudio::AddSample(const char* bytes, int length, uint64_t momentUsec)
{
    // A sample that would overflow the collect area ends the chunk early.
    if (mTempBuffer.length + length > static_cast<int>(sizeof(mTempBuffer.buffer)))
        length = static_cast<int>(sizeof(mTempBuffer.buffer)) - mTempBuffer.length;
    memcpy(mTempBuffer.buffer + mTempBuffer.length, bytes, static_cast<size_t>(length));
    mTempBuffer.length += length;
    mTempBuffer.count++;
    bool full = mTempBuffer.length == static_cast<int>(sizeof(mTempBuffer.buffer));
    if (mTempBuffer.count == 1)
        mTempBuffer.pts = momentUsec;
    if ((mTempBuffer.count <= 3 || mTempBuffer.length < kChunkBytes) && !full)
        return;
    StoreChunk();
    mTempBuffer.count = mTempBuffer.length = 0;
}

// The sound track must run on without a hole or an overlap, or the muxer
// stops the file: a chunk is stamped where the last one ended as long as the
// capture keeps pace with that; a hole the capture left is filled with
// silence first, and a chunk a whole chunk ahead of its moment is dropped.
void BmAudio::StoreChunk()
{
    uint64_t moment = mTempBuffer.pts;
    int64_t hole = static_cast<int64_t>(moment - mNextPts);
    uint64_t pts = moment;
    // Before the first chunk, and after a capture that was away longer than
    // the buffer keeps, the track starts anew.
    if (mNextPts != 0 && hole < static_cast<int64_t>(kSampleAgeLimitUsec)) {
        if (hole > static_cast<int64_t>(kHoleUsec))
            FillSilence(static_cast<uint64_t>(hole));
        else if (-hole >= static_cast<int64_t>(DurationUsec(mTempBuffer.length)))
            return;
        pts = mNextPts;
    }
    Store(mTempBuffer.buffer, mTempBuffer.length, pts);
}

void BmAudio::FillSilence(uint64_t holeUsec)
{
    int bytes = static_cast<int>(holeUsec * kBytesPerMsec / 1000) & ~1;
    if (bytes <= 0)
        return;
    std::vector<char> silence(static_cast<size_t>(bytes), 0);
    printf("BmAudio: %d ms of sound lost by the capture, filled with silence\n", bytes / kBytesPerMsec);
    Store(silence.data(), bytes, mNextPts);
}

void BmAudio::Store(const char* bytes, int length, uint64_t pts)
{
    AudioBuffer chunk;
    chunk.buffer = static_cast<char*>(g_try_malloc(static_cast<gsize>(length)));
    BmAssert(chunk.buffer != nullptr, "audioBuffer.buffer != NULL");
    memcpy(chunk.buffer, bytes, static_cast<size_t>(length));
    chunk.length = length;
    chunk.pts = pts;
    mAudioBuffer.Add(chunk);
    mNextPts = pts + DurationUsec(length);
}

int BmAudio::ReadStreamOld(uint64_t& position, AudioBuffer& out, int waitMs)
{
    return BmReadOld(mAudioBuffer, position, out, waitMs);
}

uint64_t BmAudio::PositionAt(uint64_t pts) const
{
    uint64_t found = mAudioBuffer.mAudioBufferList.FindNewestFirst(
        [pts](const BmAudioBuffer::EncodedAudioBuffer& e) { return e.item.pts <= pts; });
    return found != 0 ? found - 1 : 0;
}

void BmAudio::gStartAudioTask()
{
    mBufferUpkeep.Start(1000, [this] { mAudioBuffer.DeleteOld(); }, [this] { mAudioBuffer.Report("Audio"); });
}

void BmAudio::gStopAudioTask()
{
    mBufferUpkeep.Stop();
}

const char* BmAudio::MakeLaunchString()
{
    return "alsasrc device=hw:0,0 ! audio/x-raw, format=S16LE, rate=44100, channels=1 ! audioresample ! "
           "audio/x-raw, rate=8000 ! appsink name=bmaudio_sink";
}
