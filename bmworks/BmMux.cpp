#include "bmworks/BmMux.h"

#include "bmworks/BmFeed.h"
#include "bmworks/BmLog.h"
#include "bmworks/BmNaming.h"
#include "bmworks/BmPipelineStop.h"
#include "bmworks/BmPost.h"
#include "bmworks/BmSlotTail.h"
#include "bmworks/BmTsan.h"
#include "bmworks/bmworks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr int kSlotSize = 1024;
constexpr int kBuffSize = 16384;
constexpr uint64_t kSyncSplitMinSec = 11;
constexpr guint kSplitPeriodSec = 60;

struct FragmentNames {
    const char* appsrc;
    const char* parse;
    const char* muxbin;
    const char* location;
    const char* appendBlanks;
};

const FragmentNames kVideoNames[MaxRec] = {
    {"bmvideosrc_normal", "parse_normal", "bmmuxbin_normal", "Normal_%s", "  "},
    {"bmvideosrc_event", "parse_event", "bmmuxbin_event", "Event_%s", "  "},
    {"bmvideosrc_manual", "parse_event", "bmmuxbin_manual", "Manual_%s", "  "},
    {"bmvideosrc_parking", "parse_event", "bmmuxbin_parking", "Parking_%s", " "},
};

const char* const kAudiosrcNames[MaxRec] = {"bmaudiosrc_normal", "bmaudiosrc_event", "bmaudiosrc_manual",
                                            "bmaudiosrc_parking"};
const char* const kSubtitlesrcNames[MaxRec] = {"bmsubtitlesrc_normal", "bmsubtitlesrc_event",
                                               "bmsubtitlesrc_manual", "bmsubtitlesrc_parking"};

const char* const kAudioFragments[MaxRec] = {
    " appsrc name=bmaudiosrc_normal ! rawaudioparse use-sink-caps=false format=pcm pcm-format=s16le "
    "sample-rate=8000 num-channels=1 ! bmmuxbin_normal.audio_0",
    " appsrc name=bmaudiosrc_event ! rawaudioparse use-sink-caps=false format=pcm pcm-format=s16le "
    "sample-rate=8000 num-channels=1 ! bmmuxbin_event.audio_0",
    " appsrc name=bmaudiosrc_manual ! rawaudioparse use-sink-caps=false format=pcm pcm-format=s16le "
    "sample-rate=8000 num-channels=1 ! bmmuxbin_manual.audio_0",
    "appsrc name=bmaudiosrc_parking ! rawaudioparse use-sink-caps=false format=pcm pcm-format=s16le "
    "sample-rate=8000 num-channels=1 ! bmmuxbin_parking.audio_0",
};

const char* const kSubtitleFormat =
    " appsrc name=%s ! subparse video-fps=%d/10 subtitle-encoding=ISO-8859-15 ! text/x-raw,format=utf8 ! %s.subtitle_0";

// Normal file size in MiB per height and rate; the last column is every other rate.
struct SizeRow {
    int height; // 0: any other height
    int mib[6]; // 6, 7, 16, 22, 29 or 30, other
};

const SizeRow kFrontSizes[] = {
    {1080, {15, 16, 30, 39, 51, 47}},
    {1296, {19, 20, 39, 51, 68, 61}},
    {720, {11, 11, 16, 20, 26, 24}},
    {0, {22, 23, 44, 58, 78, 70}},
};

int FrontRateColumn(DynamicFps fps)
{
    switch (fps) {
    case F6: return 0;
    case F7: return 1;
    case F16: return 2;
    case F22: return 3;
    case F29:
    case F30: return 4;
    default: return 5;
    }
}

// Rear: only 6 and 27 fps change the size; 6, 27, every other rate.
const SizeRow kRearSizes[] = {
    {720, {11, 24, 26}},
    {0, {15, 47, 51}},
};

int RearRateColumn(DynamicFps fps)
{
    return fps == F6 ? 0 : fps == F27 ? 1 : 2;
}

const SizeRow& RowFor(const SizeRow* rows, size_t count, int height)
{
    for (size_t i = 0; i + 1 < count; i++) {
        if (rows[i].height == height)
            return rows[i];
    }
    return rows[count - 1];
}

constexpr int kMiB = 1048576;

gboolean gSetNull(gpointer data)
{
    auto* p = static_cast<BmMux::SignalCallbackParam*>(data);
    if (!p->pBmMux->ReadyForSetNull(p->recordType))
        return G_SOURCE_CONTINUE;
    p->pBmMux->mGstSetNullId[p->recordType] = 0;
    p->pBmMux->SetNull(p->recordType);
    return G_SOURCE_REMOVE;
}

// What a pipeline's thread asks of its recording, to be done on the engine
// thread while the recording is there. Its acts reach the recording through
// its type: each acts only while the recording is still its type's, never
// on the next of its type once a pipeline left to stop on its own is let go.
struct ForRecording {
    std::weak_ptr<BmRecording> recording;
    void (*act)(BmRecording&);
};

gboolean gForRecording(gpointer data)
{
    std::unique_ptr<ForRecording> post(static_cast<ForRecording*>(data));
    std::shared_ptr<BmRecording> r = post->recording.lock();
    if (r != nullptr)
        post->act(*r);
    return G_SOURCE_REMOVE;
}

ForRecording* For(BmRecording& recording, void (*act)(BmRecording&))
{
    return new ForRecording{recording.weak_from_this(), act};
}

// A type's file has reached its length: splitmuxsink asked for the next
// name on its streaming thread, the file ends on the engine's.
void EndFileOf(BmRecording& r)
{
    if (!r.mStopping && r.pBmMux->IsRunRecord(r.mRecordType))
        r.pBmMux->EndFile(r.mRecordType);
}

// A Normal file has begun: splitmuxsink named it on its streaming thread,
// the split time and the other camera's split are the engine's.
void NormalFileBegunOf(BmRecording& r)
{
    if (!r.mStopping)
        r.pBmMux->NormalFileBegun();
}

// Unless it was let go at the bound already.
void PipelineDownOf(BmRecording& r)
{
    if (r.pBmMux->Recording(r.mRecordType) == &r)
        r.pBmMux->PipelineDown(r.mRecordType, true);
}

// A pipeline not down within this is left to come down on its own: one that
// comes down at all does in milliseconds, on a loaded machine well within it.
constexpr guint kStopBoundMs = CardBounds::STOP_MS;

gboolean gStopBound(gpointer data)
{
    auto* p = static_cast<BmMux::SignalCallbackParam*>(data);
    p->pBmMux->mGstSetNullId[p->recordType] = 0;
    p->pBmMux->PipelineDown(p->recordType, false);
    return G_SOURCE_REMOVE;
}

// The power-down asks on its own thread; what the feed holds back is the
// engine thread's, and so is the split that ends it.
gboolean gSplitEmergency(gpointer data)
{
    auto* p = static_cast<BmMux::SignalCallbackParam*>(data);
    p->pBmMux->SplitEmergencyOnEngine(p->recordType);
    return G_SOURCE_REMOVE;
}

gboolean gWatchTakes(gpointer data)
{
    static_cast<BmMux*>(data)->WatchTakes();
    return G_SOURCE_CONTINUE;
}

// A picture at the highest frame rate.
constexpr GstClockTime kShortestFrameNs = GST_SECOND / F60;

// On the muxer's thread, as it takes a video buffer: once it takes the last
// picture of a GOP, the header can cover that GOP. Its end may fall a few
// microseconds short of the next key unit (time stamps are whole
// microseconds): half a picture's length is the margin, and never more than
// half the shortest frame. A picture that lasts over a gap in the cameras'
// frames ends where the next begins: with half its own length one in the
// middle of a GOP passed for its last.
void gMuxerTook(GstPad* pad, GstBuffer* buffer, gpointer data)
{
    BmTakeOver(data);
    BmTakeOver(buffer);
    auto* recording = static_cast<BmRecording*>(data);
    GstClockTime pts = GST_BUFFER_PTS(buffer);
    GstClockTime duration = GST_BUFFER_DURATION(buffer);
    if (GST_CLOCK_TIME_IS_VALID(pts))
        recording->mTakeWatch.Took(pts);
    recording->pBmMux->FileMoved(recording->mRecordType);
    if (!GST_CLOCK_TIME_IS_VALID(pts) || !GST_CLOCK_TIME_IS_VALID(duration) ||
        !recording->TakeGopEnd(pts + duration + std::min(duration, kShortestFrameNs) / 2))
        return;
    GstElement* muxer = gst_pad_get_parent_element(pad);
    if (muxer != nullptr) {
        g_signal_emit_by_name(muxer, "moov-update-now");
        gst_object_unref(muxer);
    }
}

// On the file sink's thread, as the muxer's output reaches it: the head of
// the file named goes to the card, unless the program has taken it back.
GstPadProbeReturn gFileSinkTakes(GstPad*, GstPadProbeInfo*, gpointer data)
{
    BmTakeOver(data);
    return static_cast<BmRecording*>(data)->Writes() ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
}

// splitmuxsink hands the file's first picture, its key unit, with the name it asks for.
gchar* gNewFilename(GstElement*, guint fragment, GstSample* first, gpointer data)
{
    BmTakeOver(data);
    auto* recording = static_cast<BmRecording*>(data);
    GstBuffer* key = first != nullptr ? gst_sample_get_buffer(first) : nullptr;
    if (key != nullptr && GST_BUFFER_PTS_IS_VALID(key))
        recording->mFileBeginPts = GST_BUFFER_PTS(key);
    return recording->pBmMux->NewFilename(*recording, fragment);
}

void gErrorCallback(GstBus*, GstMessage* message, gpointer data)
{
    auto* p = static_cast<BmMux::SignalCallbackParam*>(data);
    p->pBmMux->ReportBusMessage(p->recordType, message, true);
}

void gEndOfStream(GstBus*, GstMessage*, gpointer data)
{
    auto* p = static_cast<BmMux::SignalCallbackParam*>(data);
    p->pBmMux->OnEndOfStream(p->recordType);
}

// On the thread that closed a file, the sink's streaming thread: its slot's
// tail is covered before anything else may happen, whether or not the engine
// thread gets to the message before the pipeline goes or the power does.
GstBusSyncReply gCoverClosedFile(GstBus*, GstMessage* message, gpointer data)
{
    auto* p = static_cast<BmMux::SignalCallbackParam*>(data);
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ELEMENT &&
        gst_message_has_name(message, "splitmuxsink-fragment-closed"))
        BmSlotTail::FileClosed(p->recordType, message);
    return GST_BUS_PASS;
}

void gWarningCallback(GstBus*, GstMessage* message, gpointer data)
{
    auto* p = static_cast<BmMux::SignalCallbackParam*>(data);
    p->pBmMux->ReportBusMessage(p->recordType, message, false);
}

gboolean gSplit(gpointer data)
{
    auto* mux = static_cast<BmMux*>(data);
    if (!mux->IsRunRecord(Normal)) {
        mux->mSplitId = 0;
        return G_SOURCE_REMOVE;
    }
    g_signal_emit_by_name(mux->pGstMuxbin[Normal], "split-now");
    if (mux->pSplitBmMux != nullptr)
        mux->pSplitBmMux->SplitNow();
    return G_SOURCE_CONTINUE;
}

gboolean gSplitFirst(gpointer data)
{
    auto* mux = static_cast<BmMux*>(data);
    mux->mSplitFirstId = 0;
    if (mux->IsRunRecord(Normal) && gSplit(mux))
        mux->mSplitId = g_timeout_add_seconds(kSplitPeriodSec, gSplit, mux);
    return G_SOURCE_REMOVE;
}

// The error a file sink reports, by its resource-error code.
BmError FileSinkError(int code)
{
    switch (code) {
    case GST_RESOURCE_ERROR_NOT_FOUND:
    case GST_RESOURCE_ERROR_OPEN_WRITE: return FileOpenFailed;
    case GST_RESOURCE_ERROR_CLOSE: return FileCloseFailed;
    case GST_RESOURCE_ERROR_WRITE:
    case GST_RESOURCE_ERROR_SEEK: return FileWriteFailed;
    default: return None;
    }
}

// Any element of a recording pipeline that fails stops its file from being
// written: a muxer that refuses its input is a write failure as much as a
// sink that cannot write.
BmError PipelineError(const char* element, int code)
{
    BmError sinkError = g_str_has_prefix(element, "filesink") ? FileSinkError(code) : None;
    return sinkError != None ? sinkError : FileWriteFailed;
}

void RemoveSource(guint& id)
{
    if (id != 0)
        g_source_remove(id);
    id = 0;
}

void ReleaseElement(GstElement*& element)
{
    if (element != nullptr)
        gst_object_unref(element);
    element = nullptr;
}

} // namespace

BmMux::BmMux() : strBuff(new char[kBuffSize])
{
    for (int type = 0; type < MaxRec; type++) {
        signalCallbackParam[type] = SignalCallbackParam{this, static_cast<RecordType>(type)};
        mVideosrcName[type] = kVideoNames[type].appsrc;
        mAudiosrcName[type] = kAudiosrcNames[type];
        mSubtitlesrcName[type] = kSubtitlesrcNames[type];
        mMuxbinName[type] = kVideoNames[type].muxbin;
    }
}

BmMux::~BmMux()
{
    delete[] strBuff;
}

const char* BmMux::CameraName() const
{
    return BmWorks::CameraPositionName[mVideo.mCameraPosition];
}

int BmMux::Init(BmMux* splitPartner)
{
    pSplitBmMux = splitPartner;
    if (mVideo.Init() != 0) {
        printf("mVideo.Init() Error.\n");
        return -1;
    }
    return 0;
}

void BmMux::SetConfigBeforeStart(CameraPosition camera, int width, int height, int fps10, VideoCodec codec)
{
    for (int type = 0; type < MaxRec; type++)
        mBufferTimeVideo[type] = mBufferTimeAudio[type] = mBufferTimeSubtitle[type] = 0;
    mVideo.SetConfigBeforeStart(camera, width, height, fps10, codec);
}

int BmMux::Start()
{
    ResetGstreamerParams();
    if (mTakeWatchId == 0)
        mTakeWatchId = g_timeout_add(BmTakeWatch::kCheckMs, gWatchTakes, this);
    return mVideo.Start();
}

void BmMux::ResetGstreamerParams()
{
    for (int type = 0; type < MaxRec; type++) {
        mBufferTimeVideo[type] = mBufferTimeAudio[type] = 0;
        mGstVideosrcId[type] = mGstAudiosrcId[type] = mGstSubtitlesrcId[type] = 0;
        mRecordState[type] = Pause;
    }
    mSplitFirstId = mSplitId = 0;
}

bool BmMux::IsRunRecord() const
{
    for (int type = 0; type < MaxRec; type++) {
        if (IsRunRecord(static_cast<RecordType>(type)))
            return true;
    }
    return false;
}

bool BmMux::IsRunRecord(RecordType type) const
{
    return mRecordState[type] != Pause;
}

bool BmMux::StartWaits(RecordType type) const
{
    return (mRecording[type] != nullptr && mRecording[type]->mStartPending.has_value()) ||
           mStartAfterCard[type].has_value();
}

int BmMux::GetRecordFileSize()
{
    int height = mVideo.mFormat.height;
    DynamicFps fps = mVideo.mDynamicFps;
    if (mVideo.mCameraPosition == Rear)
        return RowFor(kRearSizes, G_N_ELEMENTS(kRearSizes), height).mib[RearRateColumn(fps)] * kMiB;
    return RowFor(kFrontSizes, G_N_ELEMENTS(kFrontSizes), height).mib[FrontRateColumn(fps)] * kMiB;
}

int BmMux::GetEventRecordFileSize()
{
    int normalMib = GetRecordFileSize() / kMiB;
    if (mEventRecordTime == 60)
        return normalMib * kMiB;
    return (6 + mEventRecordTime * (normalMib - 6) / 60) * kMiB;
}

std::string BmMux::MakeLaunchString(RecordType type)
{
    const char* camera = CameraName();
    for (int t = 0; t < MaxRec; t++) {
        const FragmentNames& n = kVideoNames[t];
        const char* typeName = BmWorks::RecordTypeName[t];
        int seconds = t == Normal ? NormalFileSec() : mEventRecordTime;
        int bytes = (t == Normal ? GetRecordFileSize() : GetEventRecordFileSize()) - kFileSizeMargin;
        char location[32];
        snprintf(location, sizeof(location), n.location, camera);
        char* video = strBuff + t * 3 * kSlotSize;
        snprintf(video, kSlotSize,
                 " appsrc name=%s ! h265parse name=%s ! splitmuxsink name=%s location=%s max-size-time=%d000000000 "
                 "max-size-bytes=%d max-files=10 use-robust-muxing=true muxer=\"qtmux name=qtmux_%s_%s "
                 "max-raw-audio-drift=500000000 presentation-time=false reserved-max-duration=120000000000 "
                 "reserved-bytes-per-sec=1024 reserved-moov-update-period=2000000000\" sink=\"filesink "
                 "name=filesink_%s_%s blocksize=0 buffer-mode=0 buffer-size=131072%sappend=%s\"",
                 n.appsrc, n.parse, n.muxbin, location, seconds, bytes, typeName, camera, typeName, camera,
                 n.appendBlanks, mFileOpenWriteMode ? "true" : "false");
        snprintf(video + kSlotSize, kSlotSize, "%s", kAudioFragments[t]);
        snprintf(video + 2 * kSlotSize, kSlotSize, kSubtitleFormat, kSubtitlesrcNames[t], mVideo.mFormat.fps10,
                 n.muxbin);
    }
    const char* slots = strBuff + type * 3 * kSlotSize;
    return std::string(slots) + (slots + kSlotSize) + (slots + 2 * kSlotSize);
}

std::string BmMux::MakeCapsString() const
{
    char caps[kSlotSize];
    snprintf(caps, sizeof(caps),
             "video/%s, stream-format=(string)byte-stream, alignment=(string)nal,         width=%d, height=%d, "
             "framerate=%d/10",
             mVideo.mFormat.codec == H264 ? "x-h264" : "x-h265", mVideo.mFormat.width, mVideo.mFormat.height,
             mVideo.mFormat.fps10);
    return caps;
}

void BmMux::StartGstreamer(RecordType type)
{
    std::string launch = MakeLaunchString(type);
    pGstPipeline[type] = gst_parse_launch(launch.c_str(), nullptr);
    BmAssert(pGstPipeline[type] != nullptr, "pGstPipeline[i]");
    GstBin* bin = GST_BIN(pGstPipeline[type]);
    BmRecording* recording = mRecording[type].get();
    pGstVideosrc[type] = gst_bin_get_by_name(bin, mVideosrcName[type]);
    BmAssert(pGstVideosrc[type] != nullptr, "pGstVideosrc[i]");
    ConnectFeedVideo(pGstVideosrc[type], recording, MakeCapsString().c_str());
    pGstAudiosrc[type] = gst_bin_get_by_name(bin, mAudiosrcName[type]);
    if (pGstAudiosrc[type] != nullptr)
        ConnectFeedAudio(pGstAudiosrc[type], recording,
                         "audio/x-raw, format=(string)S16LE, rate=(int)44100, channels=(int)2, layout=(string)interleaved");
    pGstSubtitlesrc[type] = gst_bin_get_by_name(bin, mSubtitlesrcName[type]);
    if (pGstSubtitlesrc[type] != nullptr)
        ConnectFeedSubtitle(pGstSubtitlesrc[type], recording, "application/x-subtitle-tmplayer");
    if (type != Normal)
        HoldWholeFile(type);
    pGstMuxbin[type] = gst_bin_get_by_name(bin, mMuxbinName[type]);
    BmAssert(pGstMuxbin[type] != nullptr, "pGstMuxbin[i]");
    g_signal_connect(pGstMuxbin[type], "format-location-full", G_CALLBACK(gNewFilename), recording);
    ProbeMuxInputs(pGstMuxbin[type], recording->mTextCut);
    WatchGopEnds(type);
    GstBus* bus = gst_element_get_bus(pGstPipeline[type]);
    gst_bus_set_sync_handler(bus, gCoverClosedFile, &signalCallbackParam[type], nullptr);
    gst_bus_add_signal_watch(bus);
    g_signal_connect(bus, "message::error", G_CALLBACK(gErrorCallback), &signalCallbackParam[type]);
    g_signal_connect(bus, "message::warning", G_CALLBACK(gWarningCallback), &signalCallbackParam[type]);
    g_signal_connect(bus, "message::eos", G_CALLBACK(gEndOfStream), &signalCallbackParam[type]);
    gst_object_unref(bus);
    // splitmuxsink takes its sink into its bin only as it starts.
    GstElement* sink = nullptr;
    g_object_get(pGstMuxbin[type], "sink", &sink, nullptr);
    GstPad* input = sink != nullptr ? gst_element_get_static_pad(sink, "sink") : nullptr;
    if (input != nullptr) {
        gst_pad_add_probe(input, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                          gFileSinkTakes, recording, nullptr);
        gst_object_unref(input);
    }
    KeepFileSink(type, sink);
    // The pipeline's threads come from GStreamer's pool and get their work
    // through its own locks: what was set up here is handed over with the
    // recording, which each of its callbacks takes first.
    BmHandOver(recording);
}

// An event, manual or parking file is short, and the cameras took most of
// it, or all, before it was started: its sources take the whole file, so
// that what the muxer has not yet taken is held by the recording, not by
// the pre-record buffers, which age it out. The program naming the file or
// a card that stalls may hold the muxer for longer than they keep it.
void BmMux::HoldWholeFile(RecordType type)
{
    auto bytes = static_cast<guint64>(GetEventRecordFileSize());
    for (GstElement* appsrc : {pGstVideosrc[type], pGstAudiosrc[type], pGstSubtitlesrc[type]})
        if (appsrc != nullptr)
            g_object_set(appsrc, "max-bytes", bytes, nullptr);
}

void BmMux::WatchGopEnds(RecordType type)
{
    GstElement* muxer = NamedElement(type, "qtmux");
    if (muxer == nullptr)
        return;
    GstPad* input = gst_element_get_static_pad(muxer, "video_0");
    if (input != nullptr) {
        g_object_set(input, "emit-signals", TRUE, nullptr);
        g_signal_connect(input, "buffer-consumed", G_CALLBACK(gMuxerTook), mRecording[type].get());
        gst_object_unref(input);
    }
    gst_object_unref(muxer);
}

int BmMux::RunRecord(RecordType type)
{
    uint64_t start = mVideo.mVideoBuffer.GetBufferTime(type == Normal ? 1 : mEventPreTimeUsec);
    return RunRecord(type, {BmClock::Inst()->Usec(), start != 0 ? start - 1 : 0, 0, nullptr});
}

// A start that waits for the type's last pipeline to go begins where it was
// asked, not seconds later: the pre-record buffers still hold what came
// meanwhile. Where they no longer hold its key unit, it begins with the
// oldest key unit they do.
int BmMux::RunRecord(RecordType type, const BmStartPoint& asked)
{
    if (BmWorks::Inst()->mEmergency || !mVideo.IsStarted())
        return -1;
    if (pGstPipeline[type] != nullptr) {
        // Still recording, or its last file is still being closed: then it
        // starts once that pipeline is gone, from the first start asked.
        // Told once the start waits, so that the program keeps it.
        BmRecording* last = mRecording[type].get();
        last->mPausePending = false;
        if (mRecordState[type] != Pause)
            last->mStartPending.reset();
        else if (!last->mStartPending)
            last->mStartPending = Waiting(type, asked);
        else // asked again after its end: it runs to its next one
            last->mStartPending->pausedUsec = 0;
        if (last->mHeldForCard)
            ReportWriteFailed(type, "Waits: the card still holds the last file of its type");
        return 0;
    }
    if (HeldByCard(type))
        return -1;
    if (mStartAfterCard[type]) {
        // The start that waited for the card comes first; this one waits behind it.
        RunStartAfterCard(type);
        return RunRecord(type, asked);
    }
    int result = mVideo.IsRunVideoEnc() ? 0 : mVideo.RunVideoEnc();
    mRecording[type] = std::make_shared<BmRecording>(this, type, asked.askedUsec);
    mRecording[type]->mPausedUsec = asked.pausedUsec;
    mRecording[type]->mStartHold = asked.hold;
    mBufferTimeVideo[type] = mBufferTimeAudio[type] = mBufferTimeSubtitle[type] = asked.position;
    if (type == Normal)
        mNormalSplitTime = BmClock::Inst()->Sec();
    else
        mEventCount++;
    StartGstreamer(type);
    mRecordState[type] = RunTry;
    gst_element_set_state(pGstPipeline[type], GST_STATE_PLAYING);
    int size = type == Normal ? GetRecordFileSize() : GetEventRecordFileSize();
    BmPrintRule('=', 67);
    printf("             RunTry %s_%s current_time=%llu, fmode=%s, filesize = %dKb, ev_count=%d\n", CameraName(),
           BmWorks::RecordTypeName[type], static_cast<unsigned long long>(BmClock::Inst()->Sec()),
           mFileOpenWriteMode ? "wb" : "r+b", size / 1024, BmWorks::Inst()->GetEventRunCount());
    BmPrintRule('=', 67);
    return result;
}

void BmMux::PauseRecord(RecordType type)
{
    BmRecording* recording = mRecording[type].get();
    if (recording == nullptr) {
        if (mStartAfterCard[type])
            PauseWaitingStart(*mStartAfterCard[type], type);
        return;
    }
    if (recording->mStartPending) {
        PauseWaitingStart(*recording->mStartPending, type);
        return;
    }
    if (mRecordState[type] == RunTry) {
        // Ended once its first key frame is in, so that it does not run on.
        recording->mPausePending = true;
        return;
    }
    if (mRecordState[type] != Run)
        return;
    mRecordState[type] = PauseTry;
    BmPrintRule('=', 69);
    printf("                            Pause1 %s_%s sec=%llu\n", CameraName(), BmWorks::RecordTypeName[type],
           static_cast<unsigned long long>(BmClock::Inst()->Sec()));
    BmPrintRule('=', 69);
    EndFile(type);
}

// An event, manual or parking start that waits keeps what it is to record
// from the pre-record buffers' ageing, a file's length beyond their window at
// most. A loop's start waits for a file's close only, which the card does
// not hold for longer than the teardown's bound.
BmStartPoint BmMux::Waiting(RecordType type, const BmStartPoint& asked)
{
    BmStartPoint waiting = asked;
    if (type != Normal) {
        uint64_t reachUsec = static_cast<uint64_t>(mEventRecordTime) * 1000000;
        waiting.hold = std::make_shared<BmPreRecordHold>(mVideo.mVideoBuffer, asked.position, reachUsec);
    }
    return waiting;
}

// An event, manual or parking recording is asked for a moment that has
// passed by the time it begins: one asked to end while it waits for the
// type's last pipeline is made all the same, up to when it was asked to end,
// as if it had not waited. A loop asked to end while it waits does not begin.
void BmMux::PauseWaitingStart(BmStartPoint& waiting, RecordType type)
{
    if (type == Normal)
        mRecording[type]->mStartPending.reset();
    else if (waiting.pausedUsec == 0)
        waiting.pausedUsec = BmClock::Inst()->Usec();
}

// Once the card has let the type's last pipeline go, and before any later
// start of the type.
void BmMux::RunStartAfterCard(RecordType type)
{
    if (!mStartAfterCard[type] || CardHolds(type) || pGstPipeline[type] != nullptr)
        return;
    BmStartPoint start = std::move(*mStartAfterCard[type]);
    mStartAfterCard[type].reset();
    RunRecord(type, start);
}

// The program naming the file the last pictures go to holds the muxer: that
// time is the program's, up to the bound of a naming, not the file's.
bool BmMux::ReadyForSetNull(RecordType type)
{
    BmRecording* recording = mRecording[type].get();
    if (recording == nullptr || recording->mFileClosed || pGstPipeline[type] == nullptr)
        return true;
    if (recording->mTakeWatch.IsNaming() && ++recording->mNamingPeriods < BmTakeWatch::kNamingStuckChecks)
        return false;
    if (type == Normal)
        return ++recording->mSetNullPeriods >= kSetNullPeriods;
    if (++recording->mSetNullPeriods == kHeldSetNullPeriods)
        WaitForCard(*recording);
    return false;
}

// An ended file held whole in memory loses all the card has not taken if its
// pipeline goes down, and the card may answer any time: it waits as long as
// the program runs. A card that never answers ends the program by its write
// failures, this one among them, and the type's next start waits for this
// pipeline meanwhile, so what the card holds keeps its ceiling.
void BmMux::WaitForCard(BmRecording& recording)
{
    RecordType type = recording.mRecordType;
    printf("%s_%s: its file is not closed, held until the card answers\n", CameraName(), BmWorks::RecordTypeName[type]);
    recording.mHeldForCard = true;
    ReportWriteFailed(type, "Held: the card does not take its file");
}

// splitmuxsink lets the stream end only once it has closed the last file the
// pipeline named. The close of a file at a split ends nothing, however late
// a busy engine thread hears of it: while the program names the next file,
// after a pause has begun ending that one.
void BmMux::OnEndOfStream(RecordType type)
{
    if (mRecording[type] != nullptr)
        mRecording[type]->mFileClosed = true;
    FileMoved(type);
}

// A stuck muxer fails as any element of the pipeline may: its error goes
// the bus's way, the recording ends and the program hears of a write failure.
// What files held in memory are still due is told here too, for the program's
// threads.
void BmMux::WatchTakes()
{
    uint64_t newestUnit = mVideo.mVideoBuffer.GetLastBufferTime();
    bool heldDue = false;
    for (int t = 0; t < MaxRec; t++) {
        auto type = static_cast<RecordType>(t);
        if (type != Normal) {
            RunStartAfterCard(type);
            heldDue = heldDue || mRecording[type] != nullptr || CardHolds(type) || mStartAfterCard[type];
        }
        BmRecording* r = mRecording[type].get();
        if (r == nullptr || mRecordState[type] != Run)
            continue;
        BmTakeWatch::Stall stall = r->mTakeWatch.Stuck(newestUnit, r->mLastPushedPts);
        GstElement* muxer = stall == BmTakeWatch::Stall::None ? nullptr : NamedElement(type, "qtmux");
        if (muxer == nullptr)
            continue;
        GST_ELEMENT_ERROR(muxer, STREAM, FAILED,
                          ("Took no picture for %d s %s", BmTakeWatch::BoundSec(stall, type != Normal),
                           stall == BmTakeWatch::Stall::Naming ? "while its next file was named"
                                                               : "while the camera captured"),
                          ("pictures pushed up to %" GST_TIME_FORMAT, GST_TIME_ARGS(r->mLastPushedPts)));
        gst_object_unref(muxer);
    }
    mHeldFilesDue = heldDue;
}

void BmMux::ReplaceSetNullTimer(RecordType type, guint delayMs)
{
    if (mRecording[type]->mStopping)
        return;
    mRecording[type]->mFileClosed = false;
    mRecording[type]->mSetNullPeriods = mRecording[type]->mNamingPeriods = 0;
    if (mGstSetNullId[type] != 0)
        g_source_remove(mGstSetNullId[type]);
    mGstSetNullId[type] = g_timeout_add(delayMs, gSetNull, &signalCallbackParam[type]);
}

// The recording is the pipeline's own, which may be going down while the
// type's next one records. A pipeline asked down gets no file of the
// program's: its threads may still ask once a hung card answers, and each
// file the program names takes a slot of its ring and a file of its pool.
char* BmMux::NewFilename(BmRecording& recording, guint fragment)
{
    RecordType type = recording.mRecordType;
    if (recording.mStopping) {
        printf("%s_%s: its pipeline was let go, no file asked for\n", CameraName(), BmWorks::RecordTypeName[type]);
        return g_strdup("/dev/null");
    }
    if (type != Normal && fragment > 0) {
        BmPost(gForRecording, For(recording, EndFileOf));
        return g_strdup("/dev/null");
    }
    // Without a name from the program the file goes nowhere, never into the
    // working folder.
    char* name = nullptr;
    if (FilenameCallback != nullptr) {
        BmTakeWatch::Naming naming(recording.mTakeWatch);
        BmNaming file({recording.mNumber, recording.mFilesAsked++});
        name = FilenameCallback(mVideo.mCameraPosition, type);
    }
    // Named after the pipeline was asked down (a card that held the naming):
    // nothing goes into the file, which the program takes back.
    FileMoved(type);
    if (name != nullptr) {
        recording.Named(name);
        if (recording.mStopping && ReturnUnwritten(recording, "named after its pipeline was asked down", false))
            name = nullptr;
    }
    char* path = g_strdup(name != nullptr ? name : "/dev/null");
    if (fragment == 0) {
        // When the file's first picture was taken: the recording's start as
        // it plays. Also on the machine's clock: the program's log line of
        // the naming comes before the naming ends, which a busy card may
        // hold, so a time back from now set against that line would date
        // the start that much too early.
        BmClock* clock = BmClock::Inst();
        uint64_t nowMs = clock->Msec();
        GstClockTime first = recording.mFirstFedPts;
        long long real = clock->RealTimeOf(first / GST_USECOND);
        printf(" %llu NewFilename()... %s_%s %s begins %lld ms back, at %lld.%06lld\n",
               static_cast<unsigned long long>(nowMs), CameraName(), BmWorks::RecordTypeName[type], path,
               static_cast<long long>(nowMs) - static_cast<long long>(first / GST_MSECOND), real / 1000000,
               real % 1000000);
    }
    if (type == Normal)
        BmPost(gForRecording, For(recording, NormalFileBegunOf));
    return path;
}

void BmMux::NormalFileBegun()
{
    mNormalSplitTime = BmClock::Inst()->Sec();
    if (NormalSplitCallback != nullptr)
        NormalSplitCallback(mVideo.mCameraPosition, Normal);
}

GstClockTime BmMux::FirstFedPts(RecordType type) const
{
    return mRecording[type] != nullptr ? mRecording[type]->mFirstFedPts.load() : 0;
}

GstClockTime BmMux::LastFedPts(RecordType type) const
{
    return mRecording[type] != nullptr ? mRecording[type]->mLastFedPts : 0;
}

bool BmMux::FileClosed(RecordType type) const
{
    return mRecording[type] != nullptr && mRecording[type]->mFileClosed;
}

int64_t BmMux::GetBufferTimeDiffUsec(RecordType type)
{
    return static_cast<int64_t>(mVideo.mVideoBuffer.GetLastBufferTime() - mBufferTimeVideo[type]);
}

void BmMux::SplitNow()
{
    if (pGstMuxbin[Normal] == nullptr || mRecordState[Normal] != Run)
        return;
    BmPrintRule('*', 77);
    printf(" %lld SplitNow()... %s_%s \n", static_cast<long long>(BmClock::Inst()->Msec()), CameraName(), "Normal");
    BmPrintRule('*', 77);
    g_signal_emit_by_name(pGstMuxbin[Normal], "split-now");
}

// The other camera's split is heard here on the engine thread, late when the
// engine is slowed: this camera's file may by then have begun at a split of
// its own, or be ended already by its own length with the next file not yet
// named. A split then would end the next file a GOP on, a file with no pair;
// so the split is judged by what was fed as well as by the clock.
void BmMux::SplitNowForSync()
{
    const BmRecording* normal = mRecording[Normal].get();
    if (normal == nullptr || BmClock::Inst()->Sec() - mNormalSplitTime < kSyncSplitMinSec)
        return;
    if (SyncSplitCuts(normal->mFileBeginPts, normal->mLastKeyFedPts, normal->mLastGopNs, NormalFileSec()))
        SplitNow();
}

bool BmMux::SyncSplitCuts(GstClockTime fileBegin, GstClockTime lastKey, GstClockTime lastGop, int fileSec)
{
    if (fileBegin == 0)
        return false;
    bool justBegun = lastKey < fileBegin + kSyncSplitMinSec * GST_SECOND;
    bool endsByItsLength = lastKey + lastGop > fileBegin + static_cast<GstClockTime>(fileSec) * GST_SECOND;
    return !justBegun && !endsByItsLength;
}

void BmMux::StartSplitFirst()
{
    BmPrintRule('=', 62);
    printf("                      FirstSplitTime = %d\n", kSplitPeriodSec);
    BmPrintRule('=', 62);
    StopSplitFirst();
    mSplitFirstId = g_timeout_add_seconds(kSplitPeriodSec, gSplitFirst, this);
}

void BmMux::StopSplitFirst()
{
    RemoveSource(mSplitFirstId);
}

void BmMux::StopSplit()
{
    RemoveSource(mSplitId);
}

// None of a pipeline going down: one left to stop on its own may be stuck in
// a write, and a signal to it would hold the engine thread there too.
GstElement* BmMux::NamedElement(RecordType type, const char* prefix)
{
    if (pGstPipeline[type] == nullptr || mRecording[type]->mStopping)
        return nullptr;
    char name[64];
    snprintf(name, sizeof(name), "%s_%s_%s", prefix, BmWorks::RecordTypeName[type], CameraName());
    return gst_bin_get_by_name(GST_BIN(pGstPipeline[type]), name);
}

void BmMux::SplitEmergency(RecordType type)
{
    BmPost(gSplitEmergency, &signalCallbackParam[type]);
}

void BmMux::UpdateMeta(RecordType type)
{
    GstElement* muxer = NamedElement(type, "qtmux");
    if (muxer == nullptr)
        return;
    printf(" %lld UpdateMeta()... %s_%s \n", static_cast<long long>(BmClock::Inst()->Msec()),
           BmWorks::RecordTypeName[type], CameraName());
    g_signal_emit_by_name(muxer, "moov-update-now");
    gst_object_unref(muxer);
}

void BmMux::StopFileSink(RecordType type)
{
    GstElement* sink = nullptr;
    {
        std::lock_guard<std::mutex> lock(mFileSinkMutex);
        if (pGstFilesink[type] != nullptr)
            sink = GST_ELEMENT(gst_object_ref(pGstFilesink[type]));
    }
    if (sink == nullptr)
        return;
    printf(" %lld StopFileSink()... %s_%s \n", static_cast<long long>(BmClock::Inst()->Msec()),
           BmWorks::RecordTypeName[type], CameraName());
    g_signal_emit_by_name(sink, "stop-now");
    gst_object_unref(sink);
}

void BmMux::ReportBusMessage(RecordType type, GstMessage* message, bool error)
{
    if (BmWorks::Inst()->mEmergency)
        return;
    GError* err = nullptr;
    gchar* debug = nullptr;
    if (error)
        gst_message_parse_error(message, &err, &debug);
    else
        gst_message_parse_warning(message, &err, &debug);
    const char* element = GST_OBJECT_NAME(message->src);
    fprintf(stderr, "%s_%s: %s received from element %s: %s\n", CameraName(), BmWorks::RecordTypeName[type],
            error ? "Error" : "Warning", element, err->message);
    fprintf(stderr, "Debugging information: %s\n", debug ? debug : "none");
    BmError code = None;
    if (error)
        code = PipelineError(element, err->code);
    else if (g_str_has_prefix(element, "filesink") && err->code == GST_RESOURCE_ERROR_OPEN_READ_WRITE)
        code = NewFileCreated;
    if (error)
        AbandonRecord(type);
    if (ErrorCallback != nullptr && code != None)
        ErrorCallback(mVideo.mCameraPosition, type, code, err->message);
    g_error_free(err);
    g_free(debug);
}

// A pipeline that failed writes no more and finishes no file: the type stops
// counting as recording and its pipeline goes now, so that a start asked by
// the program's error handling begins anew.
void BmMux::AbandonRecord(RecordType type)
{
    if (pGstPipeline[type] == nullptr)
        return;
    mRecordState[type] = Pause;
    mRecording[type]->mPausePending = false;
    mRecording[type]->mFailed = true;
    ReplaceSetNullTimer(type, 0);
    mRecording[type]->mFileClosed = true;
}

// A pipeline the card will not let stop failed writing as a stalled one
// does: the program counts it toward its way out, in parking too, where no
// recording runs long enough to stall. One of a type that holds its whole
// file keeps all it queued and its threads until the card answers: it is
// the last of its type until then, so that what a card that never answers
// holds has a ceiling however often the type is asked for. Normal queues a
// few frames only, and its restarts are what lead to the way out.
void BmMux::LeaveBehind(RecordType type)
{
    printf("%s_%s: the pipeline did not stop, left to stop on its own\n", CameraName(),
           BmWorks::RecordTypeName[type]);
    if (mRecording[type] == nullptr)
        return;
    if (type != Normal) {
        std::lock_guard<std::mutex> lock(mLeftBehindMutex);
        mLeftBehind[type] = mRecording[type];
    }
    if (!mRecording[type]->mFailed)
        ReportWriteFailed(type, "Left to stop on its own: the card holds its file");
}

bool BmMux::CardHolds(RecordType type) const
{
    std::lock_guard<std::mutex> lock(mLeftBehindMutex);
    return !mLeftBehind[type].expired();
}

void BmMux::FileMoved(RecordType type)
{
    if (type != Normal)
        mHeldFilesMovedUsec = BmClock::Inst()->Usec();
}

bool BmMux::HeldByCard(RecordType type)
{
    if (!CardHolds(type))
        return false;
    printf("%s_%s: the card still holds its last file, not started\n", CameraName(), BmWorks::RecordTypeName[type]);
    ReportWriteFailed(type, "Not started: the card still holds the last file of its type");
    return true;
}

void BmMux::ReportWriteFailed(RecordType type, const char* message)
{
    if (!BmWorks::Inst()->mEmergency && ErrorCallback != nullptr)
        ErrorCallback(mVideo.mCameraPosition, type, FileWriteFailed, message);
}

void BmMux::RemoveFeedSources(RecordType type)
{
    RemoveSource(mGstVideosrcId[type]);
    RemoveSource(mGstAudiosrcId[type]);
    RemoveSource(mGstSubtitlesrcId[type]);
    RemoveSource(mGstSetNullId[type]);
}

void BmMux::KeepFileSink(RecordType type, GstElement* sink)
{
    std::lock_guard<std::mutex> lock(mFileSinkMutex);
    ReleaseElement(pGstFilesink[type]);
    pGstFilesink[type] = sink;
}

// The file the program named last, if nothing went to it, goes back to the
// program now, not at the next mount: a blank head under a recording's name
// shows in the lists as a recording that does not play. The return waits
// for the card, which may not answer: never on the engine thread.
bool BmMux::ReturnUnwritten(BmRecording& recording, const char* why, bool onEngine)
{
    std::string name = recording.TakeUnwritten();
    if (name.empty())
        return false;
    RecordType type = recording.mRecordType;
    printf("%s_%s: %s %s, nothing written to it\n", CameraName(), BmWorks::RecordTypeName[type], name.c_str(), why);
    UnusedFilenameFunction callback = UnusedFilenameCallback;
    CameraPosition camera = mVideo.mCameraPosition;
    auto give = [callback, camera, type, name] {
        if (callback != nullptr)
            callback(camera, type, name.c_str());
    };
    if (onEngine)
        std::thread(give).detach();
    else
        give();
    return true;
}

// Once the pipeline is down: what was posted for its recording before finds
// it gone.
void BmMux::ReleaseElements(RecordType type)
{
    ReleaseElement(pGstVideosrc[type]);
    ReleaseElement(pGstAudiosrc[type]);
    ReleaseElement(pGstSubtitlesrc[type]);
    ReleaseElement(pGstMuxbin[type]);
    ReleaseElement(pGstPipeline[type]);
    RemoveFeedSources(type);
    if (mRecording[type] != nullptr)
        mRecording[type]->mStopping = true;
    mRecording[type].reset();
}

// The pipeline goes down off the engine thread, which feeds and shows the
// cameras meanwhile; its elements are let go once it is down, or at the
// bound. Each pipeline is stopped once, however often it is asked.
void BmMux::SetNull(RecordType type)
{
    BmRecording* recording = mRecording[type].get();
    if (recording == nullptr) {
        PipelineDown(type, true);
        return;
    }
    if (recording->mStopping)
        return;
    recording->mStopping = true;
    ReturnUnwritten(*recording, "asked down before its head was written", true);
    KeepFileSink(type, nullptr);
    GstBus* bus = gst_element_get_bus(pGstPipeline[type]);
    gst_bus_remove_signal_watch(bus);
    gst_object_unref(bus);
    RemoveFeedSources(type);
    BmStopPipeline(pGstPipeline[type], mRecording[type], gForRecording, For(*recording, PipelineDownOf));
    mGstSetNullId[type] = g_timeout_add(kStopBoundMs, gStopBound, &signalCallbackParam[type]);
}

// Its file may be lost where the pipeline did not come down, but the engine
// goes on, and the type starts anew.
void BmMux::PipelineDown(RecordType type, bool down)
{
    std::optional<BmStartPoint> startPending;
    if (mRecording[type] != nullptr)
        startPending = mRecording[type]->mStartPending;
    if (!down)
        LeaveBehind(type);
    else
        FileMoved(type);
    ReleaseElements(type);
    if (type == Normal) {
        StopSplitFirst();
        StopSplit();
    }
    // A start that waits behind a pipeline the card keeps waits on for the
    // card, as it waits through a pause or a stop: a failure of the pipeline
    // it waited for is not its own.
    if (startPending && !down && type != Normal)
        mStartAfterCard[type] = std::move(startPending);
    else if (startPending)
        RunRecord(type, *startPending);
}

// The cameras go on: an event, manual or parking start that waits for its
// type's last pipeline is kept as a pause keeps it, ending at the stop, and
// that pipeline, its file already ended, goes down by its own teardown, so
// that what the card still holds of it is not cut off.
void BmMux::StopRecord()
{
    StopSplitFirst();
    StopSplit();
    for (int t = 0; t < MaxRec; t++) {
        auto type = static_cast<RecordType>(t);
        BmRecording* recording = mRecording[type].get();
        if (mStartAfterCard[type])
            PauseWaitingStart(*mStartAfterCard[type], type);
        if (recording == nullptr)
            continue;
        recording->mPausePending = false;
        if (type != Normal && recording->mStartPending) {
            PauseWaitingStart(*recording->mStartPending, type);
            continue;
        }
        recording->mStartPending.reset();
        mRecordState[type] = Pause;
        SetNull(type);
    }
}

// The cameras stop with it: a start that waits could never be fed.
void BmMux::Stop()
{
    for (int t = 0; t < MaxRec; t++) {
        if (mRecording[t] != nullptr)
            mRecording[t]->mStartPending.reset();
        mStartAfterCard[t].reset();
        SetNull(static_cast<RecordType>(t));
    }
    RemoveSource(mTakeWatchId);
    if (mVideo.IsRunVideoEnc())
        mVideo.PauseVideoEnc();
    mVideo.Stop();
}

bool BmMux::StartRtspLive()
{
    return mRtsp.StartRtspLive();
}

void BmMux::StopRtspLive()
{
    mRtsp.StopRtspLive();
}
