#include "bmworks/BmFeed.h"

#include "bmworks/BmAudio.h"
#include "bmworks/BmDebug.h"
#include "bmworks/BmHeldSound.h"
#include "bmworks/BmMux.h"
#include "bmworks/BmPost.h"
#include "bmworks/BmSubtitle.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define GST_CAT_DEFAULT bmworks_debug

namespace {

using Param = BmMux::SignalCallbackParam;

// One track of a type's pipeline: its appsrc, its feeding source (owned by
// the engine thread), whether its appsrc wants data (set from any thread)
// and the engine-thread read that feeds it.
struct Track {
    GstElement* (BmMux::*appsrc)[MaxRec];
    guint (BmMux::*id)[MaxRec];
    std::atomic<bool> (BmMux::*wanted)[MaxRec];
    bool (BmMux::*read)(RecordType);
    const char* name;
};

// At most this many items a turn, so that other work on the engine loop
// still gets its turns while a feed catches up.
constexpr int kItemsPerTurn = 64;

constexpr Track kVideo{&BmMux::pGstVideosrc, &BmMux::mGstVideosrcId, &BmMux::mVideoWanted, &BmMux::ReadDataVideo,
                       "video"};
constexpr Track kAudio{&BmMux::pGstAudiosrc, &BmMux::mGstAudiosrcId, &BmMux::mAudioWanted, &BmMux::ReadDataAudio,
                       "audio"};
constexpr Track kSubtitle{&BmMux::pGstSubtitlesrc, &BmMux::mGstSubtitlesrcId, &BmMux::mSubtitleWanted,
                          &BmMux::ReadDataSubtitle, "subtitle"};

// A pipeline torn down since the request came has no appsrc left to feed.
template <const Track& T>
bool Wanted(const Param* p)
{
    return (p->pBmMux->*T.wanted)[p->recordType] && (p->pBmMux->*T.appsrc)[p->recordType] != nullptr;
}

template <const Track& T>
gboolean ReadData(gpointer data)
{
    auto* p = static_cast<Param*>(data);
    if (!Wanted<T>(p)) {
        GST_DEBUG("stop feeding %s", T.name);
        (p->pBmMux->*T.id)[p->recordType] = 0;
        return G_SOURCE_REMOVE;
    }
    // Everything that has come since the last turn: a loaded engine gets
    // fewer turns, and one item a turn would leave the recording ever
    // further behind the cameras.
    for (int items = 0; items < kItemsPerTurn && Wanted<T>(p); items++) {
        if (!(p->pBmMux->*T.read)(p->recordType))
            break;
    }
    return G_SOURCE_CONTINUE;
}

template <const Track& T>
gboolean gStartFeed(gpointer data)
{
    auto* p = static_cast<Param*>(data);
    guint& id = (p->pBmMux->*T.id)[p->recordType];
    if (id == 0 && Wanted<T>(p)) {
        GST_DEBUG("start feeding %s", T.name);
        id = g_idle_add(ReadData<T>, p);
    }
    return G_SOURCE_REMOVE;
}

// On a streaming thread: only the wish changes here; the engine thread adds
// the source, and removes it once the wish is gone.
template <const Track& T>
void StartFeed(gpointer data)
{
    auto* p = static_cast<Param*>(data);
    if (!(p->pBmMux->*T.wanted)[p->recordType].exchange(true))
        BmPost(gStartFeed<T>, p);
}

template <const Track& T>
void StopFeed(gpointer data)
{
    auto* p = static_cast<Param*>(data);
    (p->pBmMux->*T.wanted)[p->recordType] = false;
}

bool Feeding(BmMux::RecordState state)
{
    return state == BmMux::Run || state == BmMux::PauseStart || state == BmMux::PauseTry;
}

// What the engine thread pushed is looked at, and its reference let go, on
// streaming threads; what a probe makes of it, on the muxer's.
BmHandoff gPushed;

void ReleaseHolder(gpointer holder)
{
    gPushed.Take();
    delete static_cast<BmBytes*>(holder);
}

// The item's bytes go into the pipeline as they lie in the pre-record
// buffer: the GStreamer memory holds a reference to them, so ageing cannot
// free them under the muxer, and nothing is copied.
GstMemory* Wrap(const char* bytes, int length, const BmBytes& holder)
{
    auto size = static_cast<gsize>(length);
    return gst_memory_new_wrapped(GST_MEMORY_FLAG_READONLY, const_cast<char*>(bytes), size, 0, size,
                                  new BmBytes(holder), ReleaseHolder);
}

void PushBuffer(GstElement* appsrc, GstBuffer* buffer, GstClockTime pts, GstClockTime duration)
{
    GST_BUFFER_PTS(buffer) = pts;
    GST_BUFFER_DTS(buffer) = pts;
    GST_BUFFER_DURATION(buffer) = duration;
    gPushed.Give();
    gst_app_src_push_buffer(GST_APP_SRC(appsrc), buffer);
}

void Push(GstElement* appsrc, const char* bytes, int length, const BmBytes& holder, GstClockTime pts,
          GstClockTime duration)
{
    GstBuffer* buffer = gst_buffer_new();
    gst_buffer_append_memory(buffer, Wrap(bytes, length, holder));
    PushBuffer(appsrc, buffer, pts, duration);
}

// The parser takes a unit's duration for its frame rate's: a unit that lasts
// longer (the cameras gave none after it) says so in a meta of its own, which
// a probe at the muxer, the last to read it, turns back into its duration.
GstCaps* LastsCaps()
{
    static GstCaps* caps = gst_caps_new_empty_simple("timestamp/x-dashrec-lasts");
    return caps;
}

void KeepDuration(GstBuffer* buffer, GstClockTime pts, GstClockTime duration)
{
    gst_buffer_add_reference_timestamp_meta(buffer, LastsCaps(), pts, duration);
}

GstPadProbeReturn RestoreDuration(GstPad*, GstPadProbeInfo* info, gpointer)
{
    gPushed.Take();
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstReferenceTimestampMeta* lasts = gst_buffer_get_reference_timestamp_meta(buffer, LastsCaps());
    if (lasts == nullptr)
        return GST_PAD_PROBE_OK;
    GstClockTime duration = lasts->duration;
    buffer = gst_buffer_make_writable(buffer);
    GST_BUFFER_DURATION(buffer) = duration;
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    // The muxer's own thread reads it.
    gPushed.Give();
    return GST_PAD_PROBE_OK;
}

// Held sound goes in as one buffer for each run of samples that follow one
// another: a long buffer ends the muxer's turn on the sound track.
void PushSound(GstElement* appsrc, const std::vector<BmHeldSound::Span>& spans)
{
    GstBuffer* buffer = nullptr;
    GstClockTime start = 0;
    GstClockTime end = 0;
    for (const BmHeldSound::Span& span : spans) {
        if (buffer != nullptr && span.start != end) {
            PushBuffer(appsrc, buffer, start, end - start);
            buffer = nullptr;
        }
        if (buffer == nullptr) {
            buffer = gst_buffer_new();
            start = span.start;
        }
        gst_buffer_append_memory(buffer, Wrap(span.bytes, span.length, span.holder));
        end = span.End();
    }
    if (buffer != nullptr)
        PushBuffer(appsrc, buffer, start, end - start);
}

void SendGap(GstElement* appsrc, GstClockTime start, GstClockTime duration = GST_CLOCK_TIME_NONE)
{
    gst_element_send_event(appsrc, gst_event_new_gap(start, duration));
}

void Connect(GstElement* appsrc, const GstAppSrcCallbacks& callbacks, gpointer param, GstCaps* caps)
{
    gst_app_src_set_callbacks(GST_APP_SRC(appsrc), const_cast<GstAppSrcCallbacks*>(&callbacks), param, nullptr);
    gst_app_src_set_caps(GST_APP_SRC(appsrc), caps);
    gst_caps_unref(caps);
}

// splitmuxsink moves a subtitle input on only by its buffers' times, and
// holds every GOP until each input has passed that GOP's end: a GAP event is
// handed on as the empty gap buffer that stands for it.
GstPadProbeReturn GapAsBuffer(GstPad* pad, GstPadProbeInfo* info, gpointer)
{
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) != GST_EVENT_GAP)
        return GST_PAD_PROBE_OK;
    GstClockTime start = GST_CLOCK_TIME_NONE;
    GstClockTime duration = GST_CLOCK_TIME_NONE;
    gst_event_parse_gap(event, &start, &duration);
    GstBuffer* gap = gst_buffer_new();
    GST_BUFFER_PTS(gap) = start;
    GST_BUFFER_DURATION(gap) = duration;
    GST_BUFFER_FLAG_SET(gap, GST_BUFFER_FLAG_GAP);
    GST_BUFFER_FLAG_SET(gap, GST_BUFFER_FLAG_DROPPABLE);
    gPushed.Give();
    gst_pad_push(pad, gap);
    return GST_PAD_PROBE_DROP;
}

// On the muxer's subtitle input, once splitmuxsink has released it: a gap
// that says how far the track is complete (an entry's end) becomes an empty
// sample there. The muxer keeps an entry back until the next one comes and
// takes the input whose held buffer is the oldest, so without it the GOP's
// pictures past the newest entry would wait for the next GOP; the sample
// lasts no time and carries no text.
GstPadProbeReturn GapEndAsSample(GstPad*, GstPadProbeInfo* info, gpointer)
{
    gPushed.Take();
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_GAP) || !GST_BUFFER_PTS_IS_VALID(buffer) ||
        !GST_BUFFER_DURATION_IS_VALID(buffer))
        return GST_PAD_PROBE_OK;
    GstBuffer* end = gst_buffer_new();
    GST_BUFFER_PTS(end) = GST_BUFFER_PTS(buffer) + GST_BUFFER_DURATION(buffer);
    gst_buffer_unref(buffer);
    GST_PAD_PROBE_INFO_DATA(info) = end;
    return GST_PAD_PROBE_OK;
}

void AddProbe(GstPad* pad, GstPadProbeType type, GstPadProbeCallback callback)
{
    if (pad == nullptr)
        return;
    gst_pad_add_probe(pad, type, callback, nullptr, nullptr);
    gst_object_unref(pad);
}

const GstAppSrcCallbacks kVideoCallbacks{StartFeedVideo, StopFeedVideo, nullptr, {}};
const GstAppSrcCallbacks kAudioCallbacks{StartFeedAudio, StopFeedAudio, nullptr, {}};
const GstAppSrcCallbacks kSubtitleCallbacks{StartFeedSubtitle, StopFeedSubtitle, nullptr, {}};

} // namespace

void StartFeedVideo(GstAppSrc*, guint, gpointer param)
{
    StartFeed<kVideo>(param);
}

void StopFeedVideo(GstAppSrc*, gpointer param)
{
    StopFeed<kVideo>(param);
}

void StartFeedAudio(GstAppSrc*, guint, gpointer param)
{
    StartFeed<kAudio>(param);
}

void StopFeedAudio(GstAppSrc*, gpointer param)
{
    StopFeed<kAudio>(param);
}

void StartFeedSubtitle(GstAppSrc*, guint, gpointer param)
{
    StartFeed<kSubtitle>(param);
}

void StopFeedSubtitle(GstAppSrc*, gpointer param)
{
    StopFeed<kSubtitle>(param);
}

void ConnectFeedVideo(GstElement* appsrc, gpointer param, const char* caps)
{
    GstCaps* parsed = gst_caps_from_string(caps);
    // Every unit the encoder stage stores is one whole picture: saying so
    // spares the parser re-assembling pictures out of single units.
    gst_caps_set_simple(parsed, "alignment", G_TYPE_STRING, "au", nullptr);
    Connect(appsrc, kVideoCallbacks, param, parsed);
}

void ConnectFeedAudio(GstElement* appsrc, gpointer param, const char* caps)
{
    Connect(appsrc, kAudioCallbacks, param, gst_caps_from_string(caps));
}

void ConnectFeedSubtitle(GstElement* appsrc, gpointer param, const char* caps)
{
    Connect(appsrc, kSubtitleCallbacks, param, gst_caps_from_string(caps));
}

void ProbeMuxInputs(GstElement* muxbin)
{
    GstPad* input = gst_element_get_static_pad(muxbin, "subtitle_0");
    if (input == nullptr)
        return;
    AddProbe(gst_pad_get_peer(input), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, GapAsBuffer);
    gst_object_unref(input);
    GstElement* muxer = nullptr;
    g_object_get(muxbin, "muxer", &muxer, nullptr);
    if (muxer == nullptr)
        return;
    AddProbe(gst_element_get_static_pad(muxer, "subtitle_0"), GST_PAD_PROBE_TYPE_BUFFER, GapEndAsSample);
    AddProbe(gst_element_get_static_pad(muxer, "video_0"), GST_PAD_PROBE_TYPE_BUFFER, RestoreDuration);
    gst_object_unref(muxer);
}

void TakePushed()
{
    gPushed.Take();
}

void BmAssert(bool ok, const char* text)
{
    if (ok)
        return;
    printf("_ASSERT %s\n", text);
    fflush(stdout);
    abort();
}

bool BmMux::ReadDataVideo(RecordType type)
{
    if (mRecordState[type] == Pause)
        return false;
    Nal nal;
    if (mVideo.ReadStreamOld(mBufferTimeVideo[type], nal, 0) != 0)
        return false;
    // The two low bits of the pts carry the power-down marker on into the stream.
    GstClockTime pts = nal.pts * 1000 + (nal.pts & 3);
    // A unit out of time order (an encoder that handed over pictures it had
    // kept) has no place in the file, nor can a unit older than the
    // pre-record window start one.
    bool stale = mRecordState[type] == RunTry && nal.pts + kPreRecordWindowUsec < mRunRecordUsec[type];
    if (stale || pts <= mLastFedPts[type])
        return true;
    if (nal.keyFrame == 1 && mRecordState[type] == RunTry) {
        // Audio starts by time stamp, not by when it was stored: the key
        // unit is stored after its encoding, the sound of its moment before,
        // and how long encoding takes depends on the machine's load.
        mBufferTimeAudio[type] = BmAudio::Inst()->PositionAt(nal.pts);
        mBufferTimeSubtitle[type] = mBufferTimeVideo[type];
        mFirstFedPts[type] = pts;
        mRecordState[type] = Run;
    }
    if (mRecordState[type] == RunTry)
        return true;
    if (nal.keyFrame == 1 && mLastFedPts[type] != 0) {
        {
            std::lock_guard<std::mutex> lock(mGopEndsMutex);
            mGopEnds[type].push_back(pts);
        }
        mSoundCuts[type].push_back(pts);
    }
    if (nal.keyFrame == 1)
        mLastKeyFedPts[type] = pts;
    mLastFedPts[type] = pts;
    PushHeldUnit(type, pts);
    mHeldUnit[type] = {std::move(nal), pts};
    // The power-down's final pictures follow each other on the grid, and the
    // last must be in before the emergency split, which another thread asks.
    if ((pts & 3) != 0)
        PushHeldUnit(type, GST_CLOCK_TIME_NONE);
    if (mPausePending[type]) {
        mPausePending[type] = false;
        PauseRecord(type);
        return false;
    }
    return true;
}

void BmMux::PushHeldUnit(RecordType type, GstClockTime until)
{
    HeldUnit& held = mHeldUnit[type];
    if (held.pts == GST_CLOCK_TIME_NONE || pGstVideosrc[type] == nullptr) {
        held = {};
        return;
    }
    GstClockTime duration = GST_SECOND / (held.nal.fps > 0 ? held.nal.fps : F30);
    GstBuffer* buffer = gst_buffer_new();
    gst_buffer_append_memory(buffer, Wrap(held.nal.buffer, held.nal.length, held.nal.holder));
    if (until != GST_CLOCK_TIME_NONE && until > held.pts + duration) {
        duration = until - held.pts;
        KeepDuration(buffer, held.pts, duration);
    }
    PushBuffer(pGstVideosrc[type], buffer, held.pts, duration);
    held = {};
}

bool BmMux::ReadDataAudio(RecordType type)
{
    if (!Feeding(mRecordState[type]))
        return false;
    if (CutSound(type))
        return true;
    AudioBuffer chunk;
    if (BmAudio::Inst()->ReadStreamOld(mBufferTimeAudio[type], chunk, 0) != 0)
        return false;
    mHeldSound[type].Append(chunk);
    mSoundReadEnd[type] = mHeldSound[type].End();
    if (!mSoundPastCut[type]) {
        PushSound(pGstAudiosrc[type], mHeldSound[type].TakeBefore(GST_CLOCK_TIME_NONE));
        mSoundPastCut[type] = true;
    }
    return true;
}

// Once the sound held reaches a key unit fed, it goes in cut there, so that
// the muxer writes the whole GOP before it as soon as splitmuxsink hands it
// over. The muxer takes the input whose last buffer is the oldest, and keeps
// on with the input it took last while its chunk is short: so the sound
// before the unit's last sample goes in as one long buffer, that sample by
// itself (the sound track then stands past every picture of the GOP), a GAP
// that keeps the input from running dry, and the sound from the unit on,
// which splitmuxsink needs to see before it hands over the GOP.
bool BmMux::CutSound(RecordType type)
{
    BmHeldSound& held = mHeldSound[type];
    std::deque<GstClockTime>& cuts = mSoundCuts[type];
    if (cuts.empty() || held.End() < cuts.front())
        return false;
    GstClockTime key = cuts.front();
    cuts.pop_front();
    GstClockTime last = held.LastSampleBefore(key);
    if (last != GST_CLOCK_TIME_NONE) {
        PushSound(pGstAudiosrc[type], held.TakeBefore(last));
        PushSound(pGstAudiosrc[type], held.TakeBefore(key));
    }
    SendGap(pGstAudiosrc[type], key - 1);
    if (cuts.empty()) {
        mSoundPastCut[type] = !held.Empty();
        PushSound(pGstAudiosrc[type], held.TakeBefore(GST_CLOCK_TIME_NONE));
    }
    return true;
}

void BmMux::FlushHeld(RecordType type)
{
    mSoundCuts[type].clear();
    if (pGstAudiosrc[type] != nullptr)
        PushSound(pGstAudiosrc[type], mHeldSound[type].TakeBefore(GST_CLOCK_TIME_NONE));
    mHeldSound[type].Clear();
    // The last picture lasts until the sound read ends: where the cameras gave
    // none at the end, the file holds no sound without a picture.
    PushHeldUnit(type, mSoundReadEnd[type]);
}

bool BmMux::ReadDataSubtitle(RecordType type)
{
    if (!Feeding(mRecordState[type]))
        return false;
    AudioBuffer line;
    if (BmSubtitle::Inst()->ReadStreamOld(mBufferTimeSubtitle[type], line, 0) != 0) {
        TellSubtitleGap(type);
        return false;
    }
    if (mSubtitleToldNs[type] == GST_CLOCK_TIME_NONE)
        mSubtitleToldNs[type] = 0;
    mSubtitleEntryFed[type] = true;
    // Without its closing zero byte the entry is valid UTF-8, which the
    // subtitle parser takes as it is instead of converting every entry.
    int length = line.length > 0 && line.buffer[line.length - 1] == '\0' ? line.length - 1 : line.length;
    Push(pGstSubtitlesrc[type], line.buffer, length, line.holder, line.pts * 1000, GST_CLOCK_TIME_NONE);
    return true;
}

// Once no entry can begin before the newest key unit fed any more, the
// subtitle track says so with GAP events, so that splitmuxsink need not wait
// for the entry of the next whole second to hand over the GOP before that
// unit: it takes a GOP once every track has reached the unit, and then passes
// on only what lies before it. The first GAP, after a new entry, says how
// far the track is complete, which the muxer needs to write the GOP's last
// pictures; the next keeps its input from running dry.
void BmMux::TellSubtitleGap(RecordType type)
{
    GstClockTime next = BmSubtitle::Inst()->NextEntryNsec();
    GstClockTime key = mLastKeyFedPts[type];
    GstClockTime& told = mSubtitleToldNs[type];
    if (told == GST_CLOCK_TIME_NONE || next == GST_CLOCK_TIME_NONE || key > next || key <= told)
        return;
    // Behind the entries already pushed (the feed still catching up): they
    // have moved the track further on themselves.
    if (key < next - GST_SECOND + 1)
        return;
    GstElement* appsrc = pGstSubtitlesrc[type];
    if (mSubtitleEntryFed[type])
        SendGap(appsrc, key - 2, next - (key - 2));
    mSubtitleEntryFed[type] = false;
    SendGap(appsrc, key - 1);
    // splitmuxsink counts the track as come that far only at the unit itself.
    SendGap(appsrc, key);
    told = key;
}
