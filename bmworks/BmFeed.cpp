#include "bmworks/BmFeed.h"

#include "bmworks/BmAudio.h"
#include "bmworks/BmClock.h"
#include "bmworks/BmDebug.h"
#include "bmworks/BmLog.h"
#include "bmworks/BmMux.h"
#include "bmworks/BmPost.h"
#include "bmworks/BmSubtitle.h"
#include "bmworks/BmTsan.h"
#include "bmworks/bmworks.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>

#define GST_CAT_DEFAULT bmworks_debug

// How the muxer gets each GOP as soon as splitmuxsink hands it over.
// splitmuxsink hands over a GOP once every track has reached the key unit
// after it, and hands over of the side tracks only what begins before that
// unit. qtmux, set to take its inputs strictly in time order, takes next the
// input whose last buffer taken begins the earliest, once a buffer waits on
// every input. So that it takes every picture of a GOP, each side track hands
// over, before the GOP's end, a buffer that begins at the GOP's last picture
// and one more after it: the sound is cut at that picture and at its last
// sample before the key unit, the text at that picture and one tick before
// the key unit (BmTextCut). The subtitle entry that reaches past the key unit
// is awaited for it: entries are made once their second is over.

namespace {

// One track of a recording: its appsrc and its feeding source (the engine
// thread's), whether its appsrc wants data, and the read that feeds it.
struct Track {
    GstElement* (BmMux::*appsrc)[MaxRec];
    guint (BmMux::*id)[MaxRec];
    std::atomic<bool> BmRecording::*wanted;
    bool (BmMux::*read)(BmRecording&);
    const char* name;
};

// At most this many items a turn, so that other work on the engine loop
// still gets its turns while a feed catches up.
constexpr int kItemsPerTurn = 64;

// How long an ending file's sound and text are awaited up to its end: the
// text's last entry is made once its second is over.
constexpr uint64_t kEndingWaitUsec = 2000000;

// A recording may begin this much further back than its pre-record time:
// the GOP its first key unit opens, and the time the encoder takes.
constexpr uint64_t kStartSlackUsec = 2000000;

constexpr Track kVideo{&BmMux::pGstVideosrc, &BmMux::mGstVideosrcId, &BmRecording::mVideoWanted,
                       &BmMux::ReadDataVideo, "video"};
constexpr Track kAudio{&BmMux::pGstAudiosrc, &BmMux::mGstAudiosrcId, &BmRecording::mAudioWanted,
                       &BmMux::ReadDataAudio, "audio"};
constexpr Track kSubtitle{&BmMux::pGstSubtitlesrc, &BmMux::mGstSubtitlesrcId, &BmRecording::mSubtitleWanted,
                          &BmMux::ReadDataSubtitle, "subtitle"};

// A recording stopping since the request came has no appsrc left to feed.
template <const Track& T>
bool Wanted(const BmRecording* r)
{
    return !r->mStopping && r->*T.wanted && (r->pBmMux->*T.appsrc)[r->mRecordType] != nullptr;
}

// Each feeding source holds its recording: a source still queued when the
// pipeline is torn down finds the recording gone from its BmMux, not freed.
template <const Track& T>
gboolean ReadData(gpointer data)
{
    BmRecording& r = **static_cast<std::shared_ptr<BmRecording>*>(data);
    BmMux* mux = r.pBmMux;
    if (!Wanted<T>(&r)) {
        GST_DEBUG("stop feeding %s", T.name);
        // The type's id names this source unless a later recording of the type has its own.
        guint& id = (mux->*T.id)[r.mRecordType];
        if (id == g_source_get_id(g_main_current_source()))
            id = 0;
        return G_SOURCE_REMOVE;
    }
    // Everything that has come since the last turn: a loaded engine gets
    // fewer turns, and one item a turn would leave the recording ever
    // further behind the cameras.
    for (int items = 0; items < kItemsPerTurn && Wanted<T>(&r); items++) {
        if (!(mux->*T.read)(r))
            break;
    }
    return G_SOURCE_CONTINUE;
}

void DropRecording(gpointer data)
{
    delete static_cast<std::shared_ptr<BmRecording>*>(data);
}

template <const Track& T>
gboolean gStartFeed(gpointer data)
{
    std::unique_ptr<std::shared_ptr<BmRecording>> posted(static_cast<std::shared_ptr<BmRecording>*>(data));
    BmRecording* r = posted->get();
    guint& id = (r->pBmMux->*T.id)[r->mRecordType];
    if (id == 0 && Wanted<T>(r)) {
        GST_DEBUG("start feeding %s", T.name);
        id = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, ReadData<T>, posted.release(), DropRecording);
    }
    return G_SOURCE_REMOVE;
}

// On a streaming thread: only the wish changes here; the engine thread adds
// the source, and removes it once the wish is gone.
template <const Track& T>
void StartFeed(gpointer data)
{
    BmTakeOver(data);
    auto* r = static_cast<BmRecording*>(data);
    if (!(r->*T.wanted).exchange(true))
        BmPost(gStartFeed<T>, new std::shared_ptr<BmRecording>(r->shared_from_this()));
}

template <const Track& T>
void StopFeed(gpointer data)
{
    auto* r = static_cast<BmRecording*>(data);
    r->*T.wanted = false;
}

bool Feeding(BmMux::RecordState state)
{
    return state == BmMux::Run || state == BmMux::PauseStart || state == BmMux::PauseTry;
}

GstClockTime FrameNs(const Nal& nal)
{
    return GST_SECOND / static_cast<GstClockTime>(nal.fps > 0 ? nal.fps : F30);
}

// The memory's owner is let go on a streaming thread.
void ReleaseHolder(gpointer holder)
{
    BmTakeOver(holder);
    delete static_cast<BmBytes*>(holder);
}

// The item's bytes go into the pipeline as they lie in the pre-record
// buffer: the GStreamer memory holds a reference to them, so ageing cannot
// free them under the muxer, and nothing is copied.
GstMemory* Wrap(const char* bytes, int length, const BmBytes& holder)
{
    auto size = static_cast<gsize>(length);
    auto* owner = new BmBytes(holder);
    BmHandOver(owner);
    return gst_memory_new_wrapped(GST_MEMORY_FLAG_READONLY, const_cast<char*>(bytes), size, 0, size, owner,
                                  ReleaseHolder);
}

void PushBuffer(GstElement* appsrc, GstBuffer* buffer, GstClockTime pts, GstClockTime duration)
{
    GST_BUFFER_PTS(buffer) = pts;
    GST_BUFFER_DTS(buffer) = pts;
    GST_BUFFER_DURATION(buffer) = duration;
    BmHandOver(buffer);
    gst_app_src_push_buffer(GST_APP_SRC(appsrc), buffer);
}

void Push(GstElement* appsrc, const char* bytes, int length, const BmBytes& holder, GstClockTime pts,
          GstClockTime duration)
{
    GstBuffer* buffer = gst_buffer_new();
    gst_buffer_append_memory(buffer, Wrap(bytes, length, holder));
    PushBuffer(appsrc, buffer, pts, duration);
}

// The parser gives every picture the length of its frame rate: a picture
// that lasts longer (the cameras gave none after it) says so in a meta of the
// program's own, which a probe at the muxer, the last to read it, turns back
// into its duration.
const char* const kLastsMeta = "BmPictureLastsMeta";

void RegisterLastsMeta()
{
    static const bool registered = [] {
        static const gchar* tags[] = {nullptr};
        return gst_meta_register_custom(kLastsMeta, tags, nullptr, nullptr, nullptr) != nullptr;
    }();
    BmAssert(registered, "gst_meta_register_custom");
}

void KeepDuration(GstBuffer* buffer, GstClockTime duration)
{
    GstCustomMeta* lasts = gst_buffer_add_custom_meta(buffer, kLastsMeta);
    gst_structure_set(gst_custom_meta_get_structure(lasts), "duration", G_TYPE_UINT64, duration, nullptr);
}

GstPadProbeReturn RestoreDuration(GstPad*, GstPadProbeInfo* info, gpointer)
{
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    BmTakeOver(buffer);
    GstCustomMeta* lasts = gst_buffer_get_custom_meta(buffer, kLastsMeta);
    guint64 duration = 0;
    if (lasts == nullptr || !gst_structure_get_uint64(gst_custom_meta_get_structure(lasts), "duration", &duration))
        return GST_PAD_PROBE_OK;
    buffer = gst_buffer_make_writable(buffer);
    GST_BUFFER_DURATION(buffer) = duration;
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    // The muxer's own thread takes it from the input's queue.
    BmHandOver(buffer);
    return GST_PAD_PROBE_OK;
}

// Held sound goes in as one buffer for each run of samples that follow one
// another.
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

// The stream ends behind the buffers the appsrc still queues; asked from
// GStreamer's own thread, never the one that feeds it.
void EndStream(GstElement* appsrc, gpointer)
{
    gst_app_src_end_of_stream(GST_APP_SRC(appsrc));
}

void EndStreamSoon(GstElement* appsrc)
{
    if (appsrc != nullptr)
        gst_element_call_async(appsrc, EndStream, nullptr, nullptr);
}

void Connect(GstElement* appsrc, const GstAppSrcCallbacks& callbacks, gpointer recording, GstCaps* caps)
{
    gst_app_src_set_callbacks(GST_APP_SRC(appsrc), const_cast<GstAppSrcCallbacks*>(&callbacks), recording, nullptr);
    gst_app_src_set_caps(GST_APP_SRC(appsrc), caps);
    gst_caps_unref(caps);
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

void StartFeedVideo(GstAppSrc*, guint, gpointer recording)
{
    StartFeed<kVideo>(recording);
}

void StopFeedVideo(GstAppSrc*, gpointer recording)
{
    StopFeed<kVideo>(recording);
}

void StartFeedAudio(GstAppSrc*, guint, gpointer recording)
{
    StartFeed<kAudio>(recording);
}

void StopFeedAudio(GstAppSrc*, gpointer recording)
{
    StopFeed<kAudio>(recording);
}

void StartFeedSubtitle(GstAppSrc*, guint, gpointer recording)
{
    StartFeed<kSubtitle>(recording);
}

void StopFeedSubtitle(GstAppSrc*, gpointer recording)
{
    StopFeed<kSubtitle>(recording);
}

void ConnectFeedVideo(GstElement* appsrc, gpointer recording, const char* caps)
{
    RegisterLastsMeta();
    GstCaps* parsed = gst_caps_from_string(caps);
    // Every unit the encoder stage stores is one whole picture: saying so
    // spares the parser re-assembling pictures out of single units.
    gst_caps_set_simple(parsed, "alignment", G_TYPE_STRING, "au", nullptr);
    Connect(appsrc, kVideoCallbacks, recording, parsed);
}

void ConnectFeedAudio(GstElement* appsrc, gpointer recording, const char* caps)
{
    Connect(appsrc, kAudioCallbacks, recording, gst_caps_from_string(caps));
}

void ConnectFeedSubtitle(GstElement* appsrc, gpointer recording, const char* caps)
{
    Connect(appsrc, kSubtitleCallbacks, recording, gst_caps_from_string(caps));
}

void ProbeMuxInputs(GstElement* muxbin, BmTextCut& textCut)
{
    GstPad* input = gst_element_get_static_pad(muxbin, "subtitle_0");
    if (input != nullptr) {
        GstPad* parsed = gst_pad_get_peer(input);
        if (parsed != nullptr) {
            textCut.Attach(parsed);
            gst_object_unref(parsed);
        }
        gst_object_unref(input);
    }
    GstElement* muxer = nullptr;
    g_object_get(muxbin, "muxer", &muxer, nullptr);
    if (muxer == nullptr)
        return;
    // No input keeps its turn for a while: the muxer takes them in time order.
    g_object_set(muxer, "interleave-time", static_cast<guint64>(0), "interleave-bytes", static_cast<guint64>(0),
                 nullptr);
    // The header is rewritten where the engine asks, once the muxer has
    // taken the last picture of a GOP, where the sound and the text are cut
    // too; never on the muxer's own period, which comes with whatever buffer
    // passes it in the middle of a GOP: the sound and the text taken reach
    // the GOP's end there, while a picture enters the header only with the
    // next, and a card pulled then leaves sound and text past the pictures.
    // The muxer is handed whole GOPs, so a rewrite within one would keep no
    // more of the recording. A period that never passes, not none: with
    // none the muxer would not write its header with the first picture.
    g_object_set(muxer, "reserved-moov-update-period", static_cast<guint64>(G_MAXUINT64 - 1), nullptr);
    AddProbe(gst_element_get_static_pad(muxer, "video_0"), GST_PAD_PROBE_TYPE_BUFFER, RestoreDuration);
    GstPad* text = gst_element_get_static_pad(muxer, "subtitle_0");
    if (text != nullptr) {
        textCut.AttachMuxerInput(text);
        gst_object_unref(text);
    }
    gst_object_unref(muxer);
}

void BmAssert(bool ok, const char* text)
{
    if (ok)
        return;
    printf("_ASSERT %s\n", text);
    fflush(stdout);
    abort();
}

uint64_t BmMux::StartWindowUsec(RecordType type) const
{
    return (type == Normal ? 1 : mEventPreTimeUsec) + kStartSlackUsec;
}

// An event, manual or parking file ends at its length, or where it was asked
// to end while its start waited, after its first picture at least.
GstClockTime BmMux::FileBound(const BmRecording& r) const
{
    GstClockTime end = r.mFirstFedPts + static_cast<GstClockTime>(mEventRecordTime) * GST_SECOND;
    if (r.mPausedUsec == 0)
        return end;
    return std::min(end, std::max(r.mPausedUsec * GST_USECOND, r.mLastFedEnd));
}

bool BmMux::Ending(const BmRecording& recording) const
{
    return GST_CLOCK_TIME_IS_VALID(recording.mFileEnd);
}

bool BmMux::ReadDataVideo(BmRecording& r)
{
    RecordType type = r.mRecordType;
    if (mRecordState[type] == Pause)
        return false;
    Nal nal;
    if (mVideo.ReadStreamOld(mBufferTimeVideo[type], nal, 0) != 0)
        return false;
    // The two low bits of the pts carry the power-down marker on into the stream.
    GstClockTime pts = nal.pts * 1000 + (nal.pts & 3);
    if (Refused(r, nal, pts))
        return true;
    if (mRecordState[type] == RunTry) {
        if (nal.keyFrame != 1)
            return true;
        BeginFile(r, nal, pts);
    } else if (type != Normal && pts >= FileBound(r)) {
        // The file has its length, or was asked to end: its last picture lasts up to that.
        EndFileAt(r, FileBound(r));
        return false;
    } else if (nal.keyFrame == 1) {
        EndGop(r, nal, pts);
    }
    r.mLastInterval = r.mLastFedPts != 0 ? pts - r.mLastFedPts : FrameNs(nal);
    r.mLastFedPts = pts;
    r.mLastFedEnd = pts + FrameNs(nal);
    PushHeldUnit(r, pts);
    r.mHeldUnit = {std::move(nal), pts};
    // The power-down's final pictures follow each other on the grid, and the
    // last must be in before the emergency split, which another thread asks.
    if ((pts & 3) != 0)
        PushHeldUnit(r, GST_CLOCK_TIME_NONE);
    if (r.mPausePending) {
        r.mPausePending = false;
        PauseRecord(type);
        return false;
    }
    return true;
}

// A unit out of time order (an encoder that handed over pictures it had
// kept) has no place in the file, nor can a unit older than the recording's
// own reach back start it (a feed that lags behind the cameras).
bool BmMux::Refused(const BmRecording& r, const Nal& nal, GstClockTime pts) const
{
    if (pts <= r.mLastFedPts)
        return true;
    return mRecordState[r.mRecordType] == RunTry && nal.pts + StartWindowUsec(r.mRecordType) < r.mRunRecordUsec;
}

void BmMux::BeginFile(BmRecording& r, const Nal& nal, GstClockTime pts)
{
    RecordType type = r.mRecordType;
    // Audio starts by time stamp, not by when it was stored: the key unit is
    // stored after its encoding, the sound of its moment before, and how long
    // encoding takes depends on the machine's load.
    mBufferTimeAudio[type] = BmAudio::Inst()->PositionAt(nal.pts);
    // The text begins with the pictures: with the entry of the second the
    // key unit falls in, cut there.
    mBufferTimeSubtitle[type] = BmSubtitle::Inst()->PositionBefore(pts);
    r.mFirstFedPts = pts;
    r.mLastKeyFedPts = pts;
    r.mTextCut.StartAt(pts);
    r.mTextCut.Cut(pts + FrameNs(nal), pts + FrameNs(nal));
    mRecordState[type] = Run;
}

// A key unit after the first ends the GOP before it. The file may end there
// (a split), so the sound and the text are cut there; and at the GOP's last
// picture, so that the muxer takes every picture of the GOP at once. The text
// up to the key unit's picture's end is settled: no file ends before it.
void BmMux::EndGop(BmRecording& r, const Nal& nal, GstClockTime pts)
{
    GstClockTime settled = pts + FrameNs(nal);
    r.mSoundCuts.push_back({r.mLastFedPts, pts});
    r.AddGopEnd(pts);
    r.mTextCut.GopEnds(r.mLastFedPts, pts, settled);
    r.mLastGopNs = pts - r.mLastKeyFedPts;
    r.mLastKeyFedPts = pts;
}

void BmMux::PushHeldUnit(BmRecording& r, GstClockTime until)
{
    BmRecording::HeldUnit& held = r.mHeldUnit;
    GstElement* appsrc = pGstVideosrc[r.mRecordType];
    if (held.pts == GST_CLOCK_TIME_NONE || appsrc == nullptr) {
        held = {};
        return;
    }
    GstClockTime duration = FrameNs(held.nal);
    GstBuffer* buffer = gst_buffer_new();
    gst_buffer_append_memory(buffer, Wrap(held.nal.buffer, held.nal.length, held.nal.holder));
    if (until != GST_CLOCK_TIME_NONE && until > held.pts + duration) {
        duration = until - held.pts;
        KeepDuration(buffer, duration);
    }
    PushBuffer(appsrc, buffer, held.pts, duration);
    r.mLastPushedPts = held.pts;
    held = {};
}

void BmMux::EndFile(RecordType type)
{
    BmRecording& r = *mRecording[type];
    EndFileAt(r, r.mLastFedEnd);
}

// The pictures end now; the sound and the text follow up to the last
// picture's end, once they have reached it (ReadDataAudio, ReadDataSubtitle).
// The last picture lasts at most a frame interval longer than the one before
// it: where the cameras gave none at the end, the file is the shorter.
void BmMux::EndFileAt(BmRecording& r, GstClockTime end)
{
    RecordType type = r.mRecordType;
    if (r.mHeldUnit.pts != GST_CLOCK_TIME_NONE)
        end = std::min(end, r.mHeldUnit.pts + r.mLastInterval + FrameNs(r.mHeldUnit.nal));
    mRecordState[type] = Pause;
    r.mFileEnd = end;
    r.mEndingUntilUsec = BmClock::Inst()->Usec() + kEndingWaitUsec;
    PushHeldUnit(r, end);
    r.mTextCut.EndAt(end);
    EndStreamSoon(pGstVideosrc[type]);
    ReplaceSetNullTimer(type);
}

// A pipeline going down has no file left to end.
void BmMux::SplitEmergencyOnEngine(RecordType type)
{
    BmRecording* r = mRecording[type].get();
    if (pGstMuxbin[type] == nullptr || r == nullptr || r->mStopping)
        return;
    mEmergency = true;
    // The file ends at once with its last picture fed, and with what there
    // is of the sound and the text up to it.
    r->mFileEnd = r->mLastFedEnd;
    r->mEndingUntilUsec = 0;
    PushHeldUnit(*r, r->mFileEnd);
    r->mTextCut.EndAt(r->mFileEnd);
    while (CutSound(*r)) {
    }
    EndSound(*r);
    BmPrintRule('*', 77);
    printf(" %lld SplitEmergency()... %s_%s \n", static_cast<long long>(BmClock::Inst()->Msec()),
           BmWorks::RecordTypeName[type], CameraName());
    BmPrintRule('*', 77);
    g_signal_emit_by_name(pGstMuxbin[type], "split-emergency");
}

bool BmMux::ReadDataAudio(BmRecording& r)
{
    RecordType type = r.mRecordType;
    bool ending = Ending(r);
    if (r.mSoundEnded || (!ending && !Feeding(mRecordState[type])))
        return false;
    if (CutSound(r))
        return true;
    if (ending && EndSound(r))
        return false;
    AudioBuffer chunk;
    if (BmAudio::Inst()->ReadStreamOld(mBufferTimeAudio[type], chunk, 0) != 0)
        return false;
    r.mHeldSound.Append(chunk);
    // The sound begins with the first picture, not with the chunk it falls in.
    r.mHeldSound.DropBefore(r.mFirstFedPts);
    if (!r.mSoundPastCut && !ending)
        r.mSoundPastCut = PushSoundUpToPictures(r);
    return true;
}

// Sound past the last cut, which splitmuxsink needs before it hands over the
// GOP, but none past the pictures fed: a feed that lags behind the sound
// would otherwise push sound the file never gets pictures for. Whether any
// went in.
bool BmMux::PushSoundUpToPictures(BmRecording& r)
{
    std::vector<BmHeldSound::Span> spans = r.mHeldSound.TakeBefore(r.mLastFedEnd);
    PushSound(pGstAudiosrc[r.mRecordType], spans);
    return !spans.empty();
}

// Once the sound held reaches the end of the oldest GOP it is still to be cut
// at, it goes in cut there: up to the GOP's last picture, from there to its
// last sample before the key unit, that sample, and then the sound from the
// key unit on up to the pictures fed.
bool BmMux::CutSound(BmRecording& r)
{
    BmHeldSound& held = r.mHeldSound;
    if (r.mSoundCuts.empty() || held.End() < r.mSoundCuts.front().key)
        return false;
    BmRecording::GopEnd end = r.mSoundCuts.front();
    r.mSoundCuts.pop_front();
    GstElement* appsrc = pGstAudiosrc[r.mRecordType];
    PushSound(appsrc, held.TakeBefore(end.last));
    GstClockTime lastSample = held.LastSampleBefore(end.key);
    if (lastSample != GST_CLOCK_TIME_NONE) {
        PushSound(appsrc, held.TakeBefore(lastSample));
        PushSound(appsrc, held.TakeBefore(end.key));
    }
    if (r.mSoundCuts.empty() && !Ending(r))
        r.mSoundPastCut = PushSoundUpToPictures(r);
    return true;
}

// An ending file's sound goes up to its last picture's end, once it has come
// so far or has been awaited long enough.
bool BmMux::EndSound(BmRecording& r)
{
    if (r.mHeldSound.End() < r.mFileEnd && BmClock::Inst()->Usec() < r.mEndingUntilUsec)
        return false;
    PushSound(pGstAudiosrc[r.mRecordType], r.mHeldSound.TakeBefore(r.mFileEnd));
    r.mHeldSound.Clear();
    r.mSoundCuts.clear();
    EndStreamSoon(pGstAudiosrc[r.mRecordType]);
    r.mSoundEnded = true;
    return true;
}

// A subtitle entry goes in while the text does not reach as far past the
// newest key unit fed as the cutter needs to begin text at or after it (so
// that splitmuxsink can hand over the GOP before that unit), or up to an
// ending file's end; each sets the text cutter going. An entry that already
// reaches past a new key unit goes in once more, for the cutter to cut it
// there.
bool BmMux::ReadDataSubtitle(BmRecording& r)
{
    RecordType type = r.mRecordType;
    bool ending = Ending(r);
    if (r.mSubtitleEnded || (!ending && !Feeding(mRecordState[type])))
        return false;
    GstClockTime reach = ending ? r.mFileEnd : BmTextCut::Reach(r.mLastKeyFedPts);
    if (!ending && r.mSubtitlePushedTo >= reach && r.mSubtitleCutAt < r.mLastKeyFedPts && r.mLastEntry.buffer != nullptr) {
        PushEntry(r, r.mLastEntry);
        return true;
    }
    uint64_t position = mBufferTimeSubtitle[type];
    AudioBuffer line;
    bool read = r.mSubtitlePushedTo < reach && BmSubtitle::Inst()->ReadStreamOld(position, line, 0) == 0;
    GstClockTime start = read ? BmSubtitle::EntryEndNsec(line) - GST_SECOND : 0;
    if (!read || (ending && start >= reach)) {
        if (ending)
            EndSubtitle(r, read);
        return false;
    }
    mBufferTimeSubtitle[type] = position;
    r.mSubtitlePushedTo = start + GST_SECOND;
    PushEntry(r, line);
    return true;
}

void BmMux::PushEntry(BmRecording& r, const AudioBuffer& line)
{
    GST_LOG("subtitle entry up to %" GST_TIME_FORMAT, GST_TIME_ARGS(r.mSubtitlePushedTo));
    r.mLastEntry = line;
    r.mSubtitleCutAt = r.mLastKeyFedPts;
    // Without its closing zero byte the entry is valid UTF-8, which the
    // subtitle parser takes as it is instead of converting every entry.
    int length = line.length > 0 && line.buffer[line.length - 1] == '\0' ? line.length - 1 : line.length;
    Push(pGstSubtitlesrc[r.mRecordType], line.buffer, length, line.holder, line.pts * 1000, GST_CLOCK_TIME_NONE);
}

// An ending file's text ends once it reaches the file's end, once nothing
// more will come before that end, or once it has been awaited long enough
// (the cutter then draws the last entry on to the end).
void BmMux::EndSubtitle(BmRecording& r, bool nothingMore)
{
    if (!nothingMore && r.mSubtitlePushedTo < r.mFileEnd && BmClock::Inst()->Usec() < r.mEndingUntilUsec)
        return;
    GST_LOG("subtitle ends at %" GST_TIME_FORMAT ", entries up to %" GST_TIME_FORMAT, GST_TIME_ARGS(r.mFileEnd),
            GST_TIME_ARGS(r.mSubtitlePushedTo));
    EndStreamSoon(pGstSubtitlesrc[r.mRecordType]);
    r.mSubtitleEnded = true;
}
