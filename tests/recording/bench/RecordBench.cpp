// Benchmark of the recording path in replay mode: the front camera records
// Normal at 1080p30 with sound and subtitles, against an anchor that muxes
// the very same items in one batch.
//
// The recording: RunRecord, some seconds, PauseRecord, until its pipeline is
// gone. Its cost is the CPU of the threads its pipeline runs (appsrc feeds,
// parsers, splitmuxsink, muxer, sink) from its start to its teardown, those
// that ended before it included: the process's CPU less that of the threads
// busy in an idle window of 5 s just before (engine, cameras, encoders,
// sound capture). The engine thread (known by the id it reports) feeds the
// pipeline beside its frame work: its feeding is its CPU rate while
// recording less its rate in that idle window, over the recording's length.
//
// The anchor: a pipeline of the recorder's own launch text, caps, file sink
// and header rewrites at GOP ends takes the units, sound chunks and subtitle
// entries the recording took, from the pre-record buffers, pushed in one
// batch by one thread, then end-of-stream; counted from the first push until
// its file is closed and the pipeline gone: pushing thread and pipeline
// threads alike. It runs five times after each recording; the median counts.
//
// A recording and its anchors that are not counted come first; then
// recordings and anchors alternate, and ratios are taken run by run.
//
//   recording_bench [runs] [seconds]   default 9 runs of 20 s; from a scratch folder

#include "EngineRun.h"
#include "tests/bmworks/bench/Figures.h"

#include "bmworks/BmAudio.h"
#include "bmworks/BmSubtitle.h"

#include <dirent.h>
#include <gst/app/gstappsrc.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::Add;
using bench::Figures;

std::string gRecordingFile;
const char* const kAnchorFile = "bench_anchor.mp4";
// The idle window before each recording finds the threads busy without it.
constexpr int kIdleSec = 5;
constexpr int kAnchorRuns = 5;

char* FileName(CameraPosition camera, RecordType)
{
    PreallocateRecording(gRecordingFile, camera);
    return const_cast<char*>(gRecordingFile.c_str());
}

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double CpuSec(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

struct ThreadCpu {
    std::string name;
    double sec;
};

using Threads = std::map<int, ThreadCpu>;

// The CPU of every thread of the process by id, from the scheduler's
// nanosecond count (the tick counts of stat round small costs away).
Threads ThreadsNow()
{
    Threads threads;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr)
        return threads;
    while (dirent* entry = readdir(dir)) {
        int tid = std::atoi(entry->d_name);
        if (tid == 0)
            continue;
        std::string base = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream schedstat(base + "/schedstat");
        unsigned long long ns = 0;
        if (!(schedstat >> ns))
            continue;
        std::ifstream comm(base + "/comm");
        std::string name;
        std::getline(comm, name);
        threads[tid] = ThreadCpu{name, ns / 1e9};
    }
    closedir(dir);
    return threads;
}

double SecOf(const Threads& threads, int tid)
{
    auto it = threads.find(tid);
    return it == threads.end() ? 0 : it->second.sec;
}

// The process's CPU and its threads' at one moment.
struct Sample {
    double wall;
    double process;
    Threads threads;
};

Sample SampleNow()
{
    return Sample{Now(), CpuSec(CLOCK_PROCESS_CPUTIME_ID), ThreadsNow()};
}

// The threads that did work in the idle window: the process's own.
std::set<int> BusyThreads(const Sample& from, const Sample& to)
{
    std::set<int> busy;
    for (const auto& t : to.threads) {
        if (t.second.sec > SecOf(from.threads, t.first))
            busy.insert(t.first);
    }
    return busy;
}

// The CPU between the two samples of every thread but the own ones, ended
// threads included.
double OthersSec(const Sample& from, const Sample& to, const std::set<int>& own)
{
    double sec = to.process - from.process;
    for (int tid : own)
        sec -= SecOf(to.threads, tid) - SecOf(from.threads, tid);
    return sec;
}

// Adds the CPU of every other thread between the two snapshots to byName.
void AddByName(const Threads& from, const Threads& to, const std::set<int>& own, std::map<std::string, double>& byName)
{
    for (const auto& t : to) {
        double sec = t.second.sec - SecOf(from, t.first);
        if (own.count(t.first) == 0 && sec > 0)
            byName[t.second.name] += sec;
    }
}

// The packets of each track of a file: video, sound, subtitles.
struct Packets {
    int video = 0;
    int audio = 0;
    int subtitle = 0;
};

Packets PacketsOf(const std::string& path)
{
    std::istringstream lines(Shell("timeout 60 ffprobe -v error -count_packets -show_entries "
                                   "stream=codec_type,nb_read_packets -of csv=p=0 " +
                                   path));
    Packets packets;
    std::string line;
    while (std::getline(lines, line)) {
        int count = std::atoi(line.c_str() + line.find(',') + 1);
        if (line.rfind("video,", 0) == 0)
            packets.video = count;
        else if (line.rfind("audio,", 0) == 0)
            packets.audio = count;
        else if (line.rfind("subtitle,", 0) == 0)
            packets.subtitle = count;
    }
    return packets;
}

// What one recording took from the pre-record buffers, in order.
struct Items {
    std::vector<Nal> units;
    std::vector<AudioBuffer> chunks;
    std::vector<AudioBuffer> entries;
};

// Read positions of a recording's three tracks (buffer times, µs).
struct Positions {
    uint64_t video = 0;
    uint64_t audio = 0;
    uint64_t subtitle = 0;
};

Positions PositionsOf(const BmMux& mux)
{
    Positions p;
    OnEngine([&] {
        p.video = mux.mBufferTimeVideo[Normal];
        p.audio = mux.mBufferTimeAudio[Normal];
        p.subtitle = mux.mBufferTimeSubtitle[Normal];
    });
    return p;
}

std::vector<AudioBuffer> Between(const BmAudioBuffer& buffer, uint64_t after, uint64_t last)
{
    std::vector<AudioBuffer> items;
    uint64_t position = after;
    AudioBuffer item;
    while (position < last && buffer.GetOld(position, item) == 0)
        items.push_back(item);
    return items;
}

// The items as the recorder fed them: video from the first key unit after
// its start, sound from the chunk of that unit's moment, subtitles from the
// unit's buffer time; each up to where the recording stopped.
bool Gather(const BmVideoBuffer& video, uint64_t start, const Positions& end, Items& items)
{
    std::vector<BufferedUnit> units = Units(video, start);
    auto key = std::find_if(units.begin(), units.end(), [](const BufferedUnit& u) { return u.nal.keyFrame == 1; });
    if (key == units.end())
        return false;
    for (auto u = key; u != units.end() && u->bufferTimeUsec <= end.video; ++u)
        items.units.push_back(u->nal);
    items.chunks = Between(BmAudio::Inst()->mAudioBuffer, BmAudio::Inst()->PositionAt(key->nal.pts), end.audio);
    items.entries = Between(BmSubtitle::Inst()->mSubtitleBuffer, key->bufferTimeUsec - 1, end.subtitle);
    return true;
}

// The buffer points at the item's bytes as the recorder's do; the items
// outlive the pipeline, so it holds no reference of its own.
void Push(GstElement* appsrc, const char* bytes, int length, GstClockTime pts, GstClockTime duration)
{
    auto size = static_cast<gsize>(length);
    GstBuffer* buffer = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, const_cast<char*>(bytes), size, 0, size,
                                                    nullptr, nullptr);
    GST_BUFFER_PTS(buffer) = GST_BUFFER_DTS(buffer) = pts;
    GST_BUFFER_DURATION(buffer) = duration;
    gst_app_src_push_buffer(GST_APP_SRC(appsrc), buffer);
}

// The header rewrites the recorder asks for: once the muxer has taken the
// video buffer that reaches the end of a GOP (the next key unit's time), with
// the recorder's margin of half a picture.
struct GopEnds {
    std::mutex mutex;
    std::deque<GstClockTime> ends;
};

void MuxerTook(GstPad* pad, GstBuffer* buffer, gpointer data)
{
    auto* gops = static_cast<GopEnds*>(data);
    GstClockTime pts = GST_BUFFER_PTS(buffer);
    GstClockTime duration = GST_BUFFER_DURATION(buffer);
    if (!GST_CLOCK_TIME_IS_VALID(pts) || !GST_CLOCK_TIME_IS_VALID(duration))
        return;
    bool end = false;
    {
        std::lock_guard<std::mutex> lock(gops->mutex);
        while (!gops->ends.empty() && gops->ends.front() <= pts + duration + duration / 2) {
            gops->ends.pop_front();
            end = true;
        }
    }
    if (!end)
        return;
    GstElement* muxer = gst_pad_get_parent_element(pad);
    g_signal_emit_by_name(muxer, "moov-update-now");
    gst_object_unref(muxer);
}

void WatchGopEnds(GstElement* pipeline, GopEnds& gops)
{
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        GstPad* input = g_str_has_prefix(GST_OBJECT_NAME(element), "qtmux")
                            ? gst_element_get_static_pad(element, "video_0")
                            : nullptr;
        if (input != nullptr) {
            g_object_set(input, "emit-signals", TRUE, nullptr);
            g_signal_connect(input, "buffer-consumed", G_CALLBACK(MuxerTook), &gops);
            gst_object_unref(input);
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
}

gchar* AnchorLocation(GstElement*, guint, gpointer)
{
    PreallocateRecording(kAnchorFile, Front);
    return g_strdup(kAnchorFile);
}

GstElement* Appsrc(GstElement* pipeline, const char* name, const std::string& caps)
{
    GstElement* appsrc = gst_bin_get_by_name(GST_BIN(pipeline), name);
    GstCaps* parsed = gst_caps_from_string(caps.c_str());
    gst_app_src_set_caps(GST_APP_SRC(appsrc), parsed);
    gst_caps_unref(parsed);
    return appsrc;
}

struct Cost {
    double pipeline = 0; // seconds on the pipeline's threads
    double feeding = 0; // seconds of the thread that feeds it
    std::map<std::string, double> byName;
};

// The anchor: the recorder's pipeline fed the items in one batch.
bool RunAnchor(BmMux& mux, const Items& items, const std::set<int>& own, Cost& cost)
{
    std::string launch;
    std::string videoCaps;
    OnEngine([&] {
        launch = mux.MakeLaunchString(Normal);
        videoCaps = mux.MakeCapsString() + ", alignment=(string)au";
    });
    GstElement* pipeline = gst_parse_launch(launch.c_str(), nullptr);
    if (pipeline == nullptr)
        return false;
    GstElement* video = Appsrc(pipeline, mux.mVideosrcName[Normal], videoCaps);
    GstElement* audio = Appsrc(pipeline, mux.mAudiosrcName[Normal],
                               "audio/x-raw, format=(string)S16LE, rate=(int)44100, channels=(int)2, "
                               "layout=(string)interleaved");
    GstElement* subtitle = Appsrc(pipeline, mux.mSubtitlesrcName[Normal], "application/x-subtitle-tmplayer");
    GstElement* muxbin = gst_bin_get_by_name(GST_BIN(pipeline), mux.mMuxbinName[Normal]);
    g_signal_connect(muxbin, "format-location", G_CALLBACK(AnchorLocation), nullptr);
    GopEnds gops;
    for (const Nal& u : items.units) {
        if (u.keyFrame == 1 && &u != &items.units.front())
            gops.ends.push_back(u.pts * 1000 + (u.pts & 3));
    }
    WatchGopEnds(pipeline, gops);
    GstBus* bus = gst_element_get_bus(pipeline);

    Sample from = SampleNow();
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    double pushFrom = CpuSec(CLOCK_THREAD_CPUTIME_ID);
    GstClockTime frame = GST_SECOND / mux.mVideo.mDynamicFps;
    for (const Nal& u : items.units)
        Push(video, u.buffer, u.length, u.pts * 1000 + (u.pts & 3), frame);
    // 8000 Hz mono S16LE: 16 bytes a millisecond, as the recorder stamps it.
    for (const AudioBuffer& c : items.chunks)
        Push(audio, c.buffer, c.length, c.pts * 1000, static_cast<GstClockTime>(c.length) * GST_MSECOND / 16);
    for (const AudioBuffer& e : items.entries) {
        int length = e.length > 0 && e.buffer[e.length - 1] == '\0' ? e.length - 1 : e.length;
        Push(subtitle, e.buffer, length, e.pts * 1000, GST_CLOCK_TIME_NONE);
    }
    for (GstElement* appsrc : {video, audio, subtitle})
        gst_app_src_end_of_stream(GST_APP_SRC(appsrc));
    cost.feeding = CpuSec(CLOCK_THREAD_CPUTIME_ID) - pushFrom;
    GstMessage* message = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND,
                                                     static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (message == nullptr) {
        // A pipeline that locked up cannot even be stopped.
        std::printf("the anchor's muxing did not end in 60 s\n");
        std::fflush(stdout);
        _exit(1);
    }
    bool ended = GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    gst_message_unref(message);
    Threads closed = ThreadsNow();
    gst_element_set_state(pipeline, GST_STATE_NULL);
    for (GstElement* element : {video, audio, subtitle, muxbin})
        gst_object_unref(element);
    gst_object_unref(bus);
    gst_object_unref(pipeline);
    Sample to = SampleNow();
    cost.pipeline = OthersSec(from, to, own);
    AddByName(from.threads, closed, own, cost.byName);
    return ended;
}

struct Run {
    Packets packets;
    Packets anchorPackets;
    double engineIdleRate = 0; // CPU seconds a second
    double engineRecordingRate = 0;
    Cost recording;
    Cost anchor;
};

// The anchor of one recording, run kAnchorRuns times: the run of the median
// cost, so that one burst of the machine's other work does not make the
// recording's ratio.
bool MedianAnchor(BmMux& mux, const Items& items, const std::set<int>& own, Cost& cost)
{
    std::vector<Cost> costs(kAnchorRuns);
    for (Cost& c : costs) {
        if (!RunAnchor(mux, items, own, c))
            return false;
    }
    std::sort(costs.begin(), costs.end(),
              [](const Cost& a, const Cost& b) { return a.pipeline + a.feeding < b.pipeline + b.feeding; });
    cost = costs[kAnchorRuns / 2];
    return true;
}

// An idle window, a recording of seconds and its anchor.
bool RunOnce(BmWorks* works, int seconds, int engineTid, Run& run)
{
    BmMux& mux = works->bmMux[Front];
    // The threads the last pipelines left in GLib's pool end first (they
    // wait half a second for more work, then join its unused threads): one
    // that stirred in the idle window would count as the process's own, and
    // its reuse by the next pipeline would drop that pipeline's work from it.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    g_thread_pool_stop_unused_threads();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Sample idleFrom = SampleNow();
    std::this_thread::sleep_for(std::chrono::seconds(kIdleSec));
    Sample from = SampleNow();
    std::set<int> own = BusyThreads(idleFrom, from);
    own.insert(static_cast<int>(syscall(SYS_gettid)));

    works->RunRecord(Front, Normal);
    uint64_t start = 0;
    OnEngine([&] { start = mux.mBufferTimeVideo[Normal]; });
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    works->PauseRecord(Front, Normal);
    bool closed = WaitFor(
        [&] {
            bool done = false;
            OnEngine([&] { done = mux.FileClosed(Normal) || mux.pGstPipeline[Normal] == nullptr; });
            return done;
        },
        60000);
    Threads closedThreads = ThreadsNow();
    bool gone = WaitFor(
        [&] {
            bool done = false;
            OnEngine([&] { done = mux.pGstPipeline[Normal] == nullptr; });
            return done;
        },
        60000);
    Sample to = SampleNow();
    if (!closed || !gone)
        return false;
    run.recording.pipeline = OthersSec(from, to, own);
    AddByName(from.threads, closedThreads, own, run.recording.byName);
    run.engineIdleRate = (SecOf(from.threads, engineTid) - SecOf(idleFrom.threads, engineTid)) /
                         (from.wall - idleFrom.wall);
    run.engineRecordingRate = (SecOf(to.threads, engineTid) - SecOf(from.threads, engineTid)) / (to.wall - from.wall);
    run.recording.feeding = (run.engineRecordingRate - run.engineIdleRate) * (to.wall - from.wall);
    run.packets = PacketsOf(gRecordingFile);

    Items items;
    if (!Gather(mux.mVideo.mVideoBuffer, start, PositionsOf(mux), items) ||
        !MedianAnchor(mux, items, own, run.anchor)) {
        std::printf("the anchor failed\n");
        return false;
    }
    run.anchorPackets = PacketsOf(kAnchorFile);
    std::remove(kAnchorFile);
    return run.packets.video > 1;
}

void AddCost(Figures& figures, const std::string& what, const Cost& cost, double frames)
{
    Add(figures, what + ": pipeline threads per frame (ms)", cost.pipeline / frames * 1e3);
    for (const auto& t : cost.byName)
        Add(figures, what + ":   thread " + t.first + " (ms)", t.second / frames * 1e3);
}

} // namespace

int main(int argc, char** argv)
{
    int runs = argc > 1 ? std::atoi(argv[1]) : 9;
    int seconds = argc > 2 ? std::atoi(argv[2]) : 20;
    setenv("DASHREC_SOC_VENC", "replay", 1);
    gRecordingFile = std::string(getcwd(nullptr, 0)) + "/bench_normal.mp4";
    BmWorks* works = Engine();
    works->SetNewFileNameCallback(FileName);
    works->SetCongigBeforeStart(Front, FHD);
    works->Start(Front);
    int engineTid = 0;
    OnEngine([&] {
        engineTid = static_cast<int>(syscall(SYS_gettid));
        works->bmMux[Front].mVideo.RunVideoEnc();
    });
    BmVideoBuffer& buffer = works->bmMux[Front].mVideo.mVideoBuffer;
    WaitFor([&] { return buffer.GetTotalTimeSec() >= 5; }, testsupport::HangBound(300000));

    // The first recording and anchor load the parsers and muxers and touch
    // their code for the first time: left out.
    Run warmUp;
    RunOnce(works, kIdleSec, engineTid, warmUp);

    Figures figures;
    std::vector<double> feeding;
    for (int i = 0; i < runs; i++) {
        Run run;
        if (!RunOnce(works, seconds, engineTid, run)) {
            std::printf("run %d: the recording or its anchor did not end, or holds no frames: left out\n", i);
            continue;
        }
        double frames = run.packets.video;
        const Packets& a = run.anchorPackets;
        double recording = run.recording.pipeline + run.recording.feeding;
        double anchor = run.anchor.pipeline + run.anchor.feeding;
        std::printf("run %d: video, sound, subtitle packets %d %d %d (anchor %d %d %d); recording %.3f ms + engine "
                    "%+.3f ms, anchor %.3f + %.3f ms per frame; engine thread idle %.1f, recording %.1f ms a second\n",
                    i, run.packets.video, run.packets.audio, run.packets.subtitle, a.video, a.audio, a.subtitle,
                    run.recording.pipeline / frames * 1e3, run.recording.feeding / frames * 1e3,
                    run.anchor.pipeline / frames * 1e3, run.anchor.feeding / frames * 1e3, run.engineIdleRate * 1e3,
                    run.engineRecordingRate * 1e3);
        std::fflush(stdout);
        Add(figures, "frames in the recording's file", run.packets.video);
        Add(figures, "frames in the anchor's file", a.video);
        AddCost(figures, "recording", run.recording, frames);
        Add(figures, "recording: engine thread's feeding per frame (ms)", run.recording.feeding / frames * 1e3);
        AddCost(figures, "anchor", run.anchor, frames);
        Add(figures, "anchor: pushing thread per frame (ms)", run.anchor.feeding / frames * 1e3);
        Add(figures, "anchor: whole per frame (ms)", anchor / frames * 1e3);
        Add(figures, "ratio pipeline threads, recording / anchor", run.recording.pipeline / run.anchor.pipeline);
        Add(figures, "ratio recording without its feeding / anchor", run.recording.pipeline / anchor);
        Add(figures, "ratio recording with its feeding / anchor", recording / anchor);
        feeding.push_back(run.recording.feeding);
    }
    std::printf("==== recording benchmark: front 1080p30 Normal with sound and subtitles, %d runs of %d s\n", runs,
                seconds);
    // A thread first seen in a later run is printed with its side, not last.
    auto side = [](const std::string& name) {
        return name.rfind("frames", 0) == 0      ? 0
               : name.rfind("recording", 0) == 0 ? 1
               : name.rfind("anchor", 0) == 0    ? 2
                                                 : 3;
    };
    std::stable_sort(figures.begin(), figures.end(),
                     [&](const auto& a, const auto& b) { return side(a.first) < side(b.first); });
    bool feedingMeasured = !bench::SpreadOf(feeding).Noise();
    for (const auto& f : figures) {
        if (!feedingMeasured && f.first == "ratio recording with its feeding / anchor")
            std::printf("%-48s not measured: the engine's feeding is not\n", f.first.c_str());
        else
            bench::PrintFigure(f.first, f.second);
    }
    std::fflush(stdout);
    _exit(0);
}
