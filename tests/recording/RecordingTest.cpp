// Recordings of both cameras into pre-allocated files, in replay mode at
// 720p30, read back with ffprobe: streams, sizes, lengths, time alignment,
// the subtitle text, and what power loss and file errors leave behind.

#include "RecordRun.h"

#include "bmworks/BmAudio.h"
#include "bmworks/BmBoxes.h"
#include "bmworks/BmPost.h"
#include "bmworks/BmSubtitle.h"
#include "bmworks/BmTakeWatch.h"
#include "bmworks/BmTsan.h"
#include "host/soc/CaptureDelay.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <unistd.h>
#include <thread>
#include <utility>
#include <vector>

namespace {

using testsupport::kFault;

constexpr int kEventSec = 10;
constexpr int kPreSec = 3;

BmWorks* Works()
{
    return RecordingEngine(kEventSec, kPreSec);
}

// On the engine thread: the time stamp (ns) of the key unit a recording of
// the type started now begins with.
GstClockTime StartKeyNow(BmMux& mux, RecordType type)
{
    uint64_t position = mux.mVideo.mVideoBuffer.GetBufferTime(type == Normal ? 1 : mux.mEventPreTimeUsec) - 1;
    Nal key;
    return mux.mVideo.mVideoBuffer.GetOld(position, key) == 0 ? key.pts * 1000 : 0;
}

// The same, called right after the start was posted.
GstClockTime StartOf(BmMux& mux, RecordType type)
{
    GstClockTime pts = 0;
    OnEngine([&] { pts = StartKeyNow(mux, type); });
    return pts;
}

// The time stamp (ns) of the first unit fed by the recording of the type
// asked for at askedUsec (the engine clock before the start was posted): for
// a start that waited (a teardown, a key unit), whose moment the test cannot
// know. Not a unit of the recording before it, whose pipeline may still be
// going down when the test first looks; not the last unit fed either, as a
// feed's first turn pushes the whole pre-record backlog. The unit is within
// the type's reach back from when the start was carried out, whatever the
// buffer held: a late start does not pass.
GstClockTime FirstFed(BmMux& mux, RecordType type, uint64_t askedUsec)
{
    GstClockTime first = 0;
    uint64_t startedUsec = 0;
    bool fed = WaitFor([&] {
        OnEngine([&] {
            BmRecording* recording = mux.Recording(type);
            startedUsec = recording != nullptr ? recording->mRunRecordUsec : 0;
            first = startedUsec >= askedUsec ? recording->mFirstFedPts.load() : 0;
        });
        return first != 0;
    }, 60000);
    EXPECT_TRUE(fed) << kFault << "the recording asked for fed nothing within a hang's bound";
    if (fed) {
        EXPECT_GE(first / 1000 + mux.StartWindowUsec(type), startedUsec)
            << kFault << "the recording began with an older unit";
    }
    return first;
}

// The engine seconds of the subtitle entries in a SubRip text, in order: the
// time each entry's text ends with. An entry cut in pieces counts once: its
// pieces carry its text and follow one another a tick apart (the empty sample
// the muxer puts between two texts), within the one second an entry lasts.
// The same text after a gap, or for a second more, is an entry repeated.
std::vector<int> EntrySeconds(const std::string& srt)
{
    std::vector<int> seconds;
    std::vector<SubtitlePiece> pieces = SubtitlePieces(srt);
    long entryStartMs = 0;
    for (size_t i = 0; i < pieces.size(); i++) {
        const SubtitlePiece& piece = pieces[i];
        bool sameEntry = i > 0 && piece.text == pieces[i - 1].text && piece.startMs >= pieces[i - 1].endMs &&
                     piece.startMs <= pieces[i - 1].endMs + 1 && piece.endMs <= entryStartMs + 1000;
        if (sameEntry)
            continue;
        seconds.push_back(piece.second);
        entryStartMs = piece.startMs;
    }
    return seconds;
}

std::vector<int> SubtitleSeconds(const std::string& path)
{
    return EntrySeconds(SubtitleText(path));
}

// The engine second in which the first subtitle entry of a file was made.
int FirstSubtitleSecond(const std::string& path)
{
    std::vector<int> seconds = SubtitleSeconds(path);
    return seconds.empty() ? -1 : seconds.front();
}

// What the box walk finds wrong with a file's boxes, from its first byte to
// its slot's last: nothing when the file is whole.
std::string BoxWalk(const std::string& path)
{
    return Shell("python3 " + std::string(std::getenv("DASHREC_SOURCE_DIR")) + "/tests/integration/boxwalk.py " + path);
}

// Streams, size and alignment every recording file must have. A loaded
// machine may make the engine skip frames; nothing else here is a time bound.
void ExpectRecordingFile(const std::string& path, long long size)
{
    SCOPED_TRACE(path);
    const ProbedFile probed(path);
    EXPECT_EQ(FileSize(path), size) << kFault;
    EXPECT_EQ(BoxWalk(path), "") << kFault << "the boxes fill the slot";
    EXPECT_EQ(probed.Entries("v:0", {"codec_name", "width", "height"}), "hevc\n1280\n720\n")
        << kFault;
    // Every frame on the capture's 30 fps grid; on average fewer, as a loaded
    // machine makes the engine skip frames it could not take in time, but
    // neither every other one nor any twice.
    EXPECT_EQ(probed.Entries("v:0", {"r_frame_rate"}), "30/1\n") << kFault;
    std::string rate = probed.Entries("v:0", {"avg_frame_rate"});
    int num = 0, den = 1;
    EXPECT_EQ(sscanf(rate.c_str(), "%d/%d", &num, &den), 2) << kFault << rate;
    EXPECT_GE(static_cast<double>(num) / den, 20) << rate;
    EXPECT_LE(static_cast<double>(num) / den, 30.5) << kFault << rate;
    // ... and so a whole number of intervals apart: never a jump of a fraction.
    std::vector<double> pts = probed.PacketSeconds("v:0");
    for (size_t i = 1; i < pts.size(); i++) {
        double intervals = (pts[i] - pts[i - 1]) * 30;
        EXPECT_NEAR(intervals, std::round(intervals), 0.05) << kFault << "after " << pts[i - 1] << " s";
        EXPECT_GE(std::round(intervals), 1) << kFault << "after " << pts[i - 1] << " s";
    }
    EXPECT_EQ(probed.Entries("a:0", {"codec_name", "sample_rate", "channels"}),
              "pcm_s16le\n8000\n1\n")
        << kFault;
    EXPECT_NE(SubtitleText(path).find("EXTD"), std::string::npos) << kFault;
    // Audio begins with the chunk that holds the key unit's moment, however
    // long the encoder took on a loaded machine.
    double audioStart = probed.StartSec("a:0");
    double videoStart = probed.StartSec("v:0");
    double videoEnd = videoStart + probed.DurationSec("v:0");
    EXPECT_NEAR(audioStart, videoStart, 0.2) << kFault;
    // ... and ends with the pictures, within about a chunk, where the sound
    // came within the wait for it.
    EXPECT_NEAR(audioStart + probed.DurationSec("a:0"), videoEnd, 0.2);
    // The last picture lasts at most one frame interval longer than the one
    // before it: the sound is cut at the pictures' end, never the pictures
    // drawn on to the sound's.
    std::vector<double> lengths = probed.PacketDurations("v:0");
    ASSERT_GE(lengths.size(), 2u) << kFault;
    EXPECT_LE(lengths.back(), lengths[lengths.size() - 2] + 1.0 / 30 + 0.001) << kFault;
    // The text track runs with the pictures, from their first to the end of
    // their last, within a frame interval.
    EXPECT_NEAR(probed.StartSec("s:0"), videoStart, 1.0 / 30) << kFault;
    EXPECT_NEAR(probed.StartSec("s:0") + probed.DurationSec("s:0"), videoEnd, 1.0 / 30) << kFault;
    // Every sample of every track lasts, and FFmpeg reads each one's length.
    for (const char* stream : {"v:0", "a:0", "s:0"}) {
        std::vector<double> each = probed.PacketDurations(stream);
        EXPECT_EQ(std::count_if(each.begin(), each.end(), [](double d) { return !(d > 0); }), 0) << kFault << stream;
    }
}

TEST(RecordingText, LaunchTextsAndFileSizes)
{
    BmMux mux;
    mux.mVideo.mCameraPosition = Front;
    mux.mVideo.mFormat = VideoFormat{1920, 1080, 300, H265};
    mux.mVideo.mDynamicFps = F30;
    EXPECT_EQ(mux.GetRecordFileSize(), 51 * 1048576);
    std::string normal = mux.MakeLaunchString(Normal);
    EXPECT_EQ(normal,
              " appsrc name=bmvideosrc_normal ! h265parse name=parse_normal ! splitmuxsink name=bmmuxbin_normal "
              "location=Normal_Front max-size-time=60000000000 max-size-bytes=" +
                  std::to_string(51 * 1048576 - BmMux::kFileSizeMargin) +
                  " max-files=10 use-robust-muxing=true muxer=\"qtmux name=qtmux_Normal_Front "
                  "max-raw-audio-drift=500000000 presentation-time=false reserved-max-duration=120000000000 "
                  "reserved-bytes-per-sec=1024 reserved-moov-update-period=2000000000\" sink=\"filesink "
                  "name=filesink_Normal_Front blocksize=0 buffer-mode=0 buffer-size=131072  append=false\" "
                  "appsrc name=bmaudiosrc_normal ! rawaudioparse use-sink-caps=false format=pcm pcm-format=s16le "
                  "sample-rate=8000 num-channels=1 ! bmmuxbin_normal.audio_0 appsrc name=bmsubtitlesrc_normal ! "
                  "subparse video-fps=300/10 subtitle-encoding=ISO-8859-15 ! text/x-raw,format=utf8 ! "
                  "bmmuxbin_normal.subtitle_0");
    EXPECT_NE(mux.MakeLaunchString(Parking).find("buffer-size=131072 append=false\"appsrc name=bmaudiosrc_parking"),
              std::string::npos);
    EXPECT_NE(mux.MakeLaunchString(Manual).find("h265parse name=parse_event ! splitmuxsink name=bmmuxbin_manual"),
              std::string::npos);
    EXPECT_EQ(mux.MakeCapsString(), "video/x-h265, stream-format=(string)byte-stream, alignment=(string)nal,         "
                                    "width=1920, height=1080, framerate=300/10");

    struct Size {
        CameraPosition camera;
        int height;
        DynamicFps fps;
        int eventSec;
        int normalMib;
        int eventMib;
    } sizes[] = {
        {Front, 1440, F30, 20, 78, 30}, {Front, 1080, F25, 60, 47, 47}, {Front, 720, F6, 20, 11, 7},
        {Rear, 1080, F27, 20, 47, 19},  {Rear, 720, F16, 20, 26, 12},
    };
    for (const Size& z : sizes) {
        mux.mVideo.mCameraPosition = z.camera;
        mux.mVideo.mFormat.height = z.height;
        mux.mVideo.mDynamicFps = z.fps;
        mux.mEventRecordTime = z.eventSec;
        EXPECT_EQ(mux.GetRecordFileSize(), z.normalMib * 1048576) << z.height << "p" << z.fps;
        EXPECT_EQ(mux.GetEventRecordFileSize(), z.eventMib * 1048576) << z.height << "p" << z.fps;
    }
    mux.mVideo.mCameraPosition = Rear;
    EXPECT_NE(mux.MakeLaunchString(Normal).find("location=Normal_Rear max-size-time=65000000000"), std::string::npos);
}

// What the file checks read of a subtitle track, ffmpeg's SubRip text of it:
// an entry cut in pieces is one entry, and an entry repeated (its text a
// second later, or after a gap) is two, so that a check of consecutive
// seconds names it.
TEST(RecordingText, SubtitleEntriesAreTheirAbuttingPieces)
{
    struct Cue {
        long startMs;
        long endMs;
        int second;
    };
    auto srt = [](const std::vector<Cue>& cues) {
        std::string text;
        for (size_t i = 0; i < cues.size(); i++) {
            const Cue& c = cues[i];
            char cue[256];
            snprintf(cue, sizeof(cue),
                     "%zu\n00:00:%02ld,%03ld --> 00:00:%02ld,%03ld\n<font face=\"Serif\" size=\"36\">"
                     "EXTD/0/0.000000/0.000000/0/00/00/00, 00:00:%02d</font>\n\n",
                     i + 1, c.startMs / 1000, c.startMs % 1000, c.endMs / 1000, c.endMs % 1000, c.second);
            text += cue;
        }
        return text;
    };
    const struct {
        const char* name;
        std::vector<Cue> cues;
        std::vector<int> seconds;
    } cases[] = {
        {"an entry cut at key units", {{766, 966, 4}, {967, 999, 4}, {1000, 1033, 4}, {1034, 1765, 4}}, {4}},
        {"one entry after another", {{766, 1765, 4}, {1766, 2765, 5}}, {4, 5}},
        {"an entry repeated a second later", {{766, 1765, 4}, {1766, 2765, 4}}, {4, 4}},
        {"an entry repeated, both cut", {{766, 1000, 4}, {1001, 1765, 4}, {1766, 2000, 4}, {2001, 2765, 4}}, {4, 4}},
        {"an entry again after a gap", {{766, 1200, 4}, {1500, 1765, 4}}, {4, 4}},
        {"entries missing", {{766, 1765, 4}, {5766, 6765, 9}}, {4, 9}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EntrySeconds(srt(c.cues)), c.seconds) << c.name;
}

TEST(Recording, FileSinkIsTheDevicesOwn)
{
    Works();
    GstElement* sink = gst_element_factory_make("filesink", nullptr);
    ASSERT_NE(sink, nullptr);
    EXPECT_NE(g_signal_lookup("stop-now", G_OBJECT_TYPE(sink)), 0u);
    gst_object_unref(sink);
    GstElement* queue = gst_element_factory_make("queue", nullptr);
    gst_object_unref(queue);
    sink = gst_element_factory_make("filesink", nullptr);
    EXPECT_NE(g_signal_lookup("stop-now", G_OBJECT_TYPE(sink)), 0u) << "the stock sink came back";
    gst_object_unref(sink);
}

TEST(Recording, EventOfBothCamerasIsOneFileStartingBeforeTheTrigger)
{
    BmWorks* works = Works();
    Files::Use("/tmp/event");
    for (CameraPosition camera : {Front, Rear})
        works->RunRecord(camera, Event);
    // The front's start as it was carried out: a loaded engine may take
    // seconds over the rear's before the case could look at the clock.
    uint64_t trigger = 0;
    OnEngine([&] {
        BmRecording* front = works->bmMux[Front].Recording(Event);
        trigger = front != nullptr ? front->mRunRecordUsec / 1000000 : BmClock::Inst()->Sec();
    });
    ASSERT_TRUE(Fed(works->bmMux[Front], Event, StartOf(works->bmMux[Front], Event), 1));
    ASSERT_TRUE(Idle(Event));
    for (CameraPosition camera : {Front, Rear}) {
        std::vector<std::string> files = Files::Named(camera, Event);
        ASSERT_EQ(files.size(), 1u) << kFault;
        ExpectRecordingFile(files[0], works->bmMux[camera].GetEventRecordFileSize());
        EXPECT_NEAR(DurationSec(files[0], "v:0"), kEventSec, 1.0);
        EXPECT_NEAR(FirstSubtitleSecond(files[0]), static_cast<double>(trigger - kPreSec), 1.5);
    }
    Shell("ffmpeg -v error -y -ss 2 -i " + Files::Named(Front, Event)[0] + " -frames:v 1 event_front.png");
}

// A busy engine can miss the seconds' subtitle entries: the recording goes
// on past them and ends as long as ever.
TEST(Recording, MissingSubtitleEntriesHoldNothingBack)
{
    BmWorks* works = Works();
    Files::Use("/tmp/missing");
    BmSubtitle* subtitle = BmSubtitle::Inst();
    works->RunRecord(Front, Event);
    ASSERT_TRUE(Fed(works->bmMux[Front], Event, StartOf(works->bmMux[Front], Event), kPreSec + 1));
    OnEngine([subtitle] {
        g_source_remove(subtitle->mSubtitleReadGpsTaskId);
        subtitle->mSubtitleReadGpsTaskId = 0;
    });
    SleepSeconds(4);
    OnEngine([subtitle] { subtitle->ArmEntryTask(); });
    ASSERT_TRUE(Idle(Event));
    std::vector<std::string> files = Files::Named(Front, Event);
    ASSERT_EQ(files.size(), 1u) << kFault;
    ExpectRecordingFile(files[0], works->bmMux[Front].GetEventRecordFileSize());
    EXPECT_NEAR(DurationSec(files[0], "v:0"), kEventSec, 1.0);
    std::vector<int> seconds = SubtitleSeconds(files[0]);
    ASSERT_FALSE(seconds.empty()) << kFault << SubtitleText(files[0]);
    EXPECT_GE(seconds.back() - seconds.front(), kEventSec - 2) << SubtitleText(files[0]);
}

// What the muxer took, in the order it took it: the time stamp of each
// picture (and whether it is a key unit) and of each sound or subtitle
// buffer that carries something. Handed over on the muxer's thread.
struct MuxerTook {
    struct Item {
        bool picture;
        bool key;
        GstClockTime pts;
    };
    std::mutex mutex;
    std::vector<Item> items;
};

void NoteTaken(GstPad* pad, GstBuffer* buffer, gpointer data)
{
    auto* took = static_cast<MuxerTook*>(data);
    BmTakeOver(buffer);
    bool picture = g_str_has_prefix(GST_PAD_NAME(pad), "video");
    if (!picture && gst_buffer_get_size(buffer) == 0)
        return;
    std::lock_guard<std::mutex> lock(took->mutex);
    took->items.push_back({picture, !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT), GST_BUFFER_PTS(buffer)});
}

// splitmuxsink hands the muxer a GOP once every track has reached its end;
// the muxer takes every picture of it before anything of the next GOP, so
// that the header rewritten at the GOP's last picture covers the GOP as soon
// as it was handed over, not only with the next one.
TEST(Recording, MuxerTakesEachGopBeforeAnythingOfTheNext)
{
    BmWorks* works = Works();
    Files::Use("/tmp/gops");
    BmMux& mux = works->bmMux[Front];
    static MuxerTook took;
    works->RunRecord(Front, Normal);
    OnEngine([&] {
        GstElement* muxer = gst_bin_get_by_name(GST_BIN(mux.pGstPipeline[Normal]), "qtmux_Normal_Front");
        ASSERT_NE(muxer, nullptr);
        for (const char* name : {"video_0", "audio_0", "subtitle_0"}) {
            GstPad* pad = gst_element_get_static_pad(muxer, name);
            ASSERT_NE(pad, nullptr) << name;
            g_object_set(pad, "emit-signals", TRUE, nullptr);
            g_signal_connect(pad, "buffer-consumed", G_CALLBACK(NoteTaken), &took);
            gst_object_unref(pad);
        }
        gst_object_unref(muxer);
    });
    ASSERT_TRUE(Fed(mux, Normal, StartOf(mux, Normal), 8));
    works->PauseRecord(Front, Normal);
    ASSERT_TRUE(Idle(Normal));

    std::lock_guard<std::mutex> lock(took.mutex);
    std::vector<GstClockTime> keys;
    for (const MuxerTook::Item& item : took.items) {
        if (item.picture && item.key)
            keys.push_back(item.pts);
    }
    std::sort(keys.begin(), keys.end());
    // Five GOPs whole, however many of their pictures a busy machine let through.
    ASSERT_GE(keys.size(), 6u);
    GstClockTime newestOther = 0;
    int late = 0;
    std::string first;
    for (const MuxerTook::Item& item : took.items) {
        if (!item.picture) {
            newestOther = std::max(newestOther, item.pts);
            continue;
        }
        auto next = std::upper_bound(keys.begin(), keys.end(), item.pts);
        if (next == keys.end())
            continue;
        if (newestOther >= *next && late++ == 0)
            first = "the picture of " + std::to_string(item.pts / 1e9) + " s waited for " +
                    std::to_string(newestOther / 1e9) + " s, past the key unit of " + std::to_string(*next / 1e9) + " s";
    }
    EXPECT_EQ(late, 0) << first;
}

// The sound capture stops handing over samples for a while: it then hands
// over what it kept in a burst, or has lost it (a device that overran).
// Read on the capture's thread: atomics, stored once made, for the pad's lock
// that hands them over is GLib's own, which the thread sanitizer does not see.
struct SoundStall {
    std::atomic<gint64> untilUsec; // monotonic
    std::atomic<bool> lose;
};

GstPadProbeReturn StallSound(GstPad*, GstPadProbeInfo*, gpointer data)
{
    auto* stall = static_cast<SoundStall*>(data);
    gint64 now = g_get_monotonic_time();
    if (now >= stall->untilUsec)
        return GST_PAD_PROBE_REMOVE;
    if (stall->lose)
        return GST_PAD_PROBE_DROP;
    g_usleep(static_cast<gulong>(stall->untilUsec - now));
    return GST_PAD_PROBE_REMOVE;
}

// Each stall's own figures, freed with its probe: an earlier probe may still
// be reading its own on the capture's thread.
void StallSoundFor(double seconds, bool lose)
{
    auto* stall = new SoundStall{};
    stall->untilUsec = g_get_monotonic_time() + static_cast<gint64>(seconds * G_USEC_PER_SEC);
    stall->lose = lose;
    GstPad* pad = gst_element_get_static_pad(BmAudio::Inst()->pGstAudiosink, "sink");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, StallSound, stall,
                      [](gpointer data) { delete static_cast<SoundStall*>(data); });
    gst_object_unref(pad);
}

// A stall of the sound capture in the middle of a recording breaks no file:
// the sound track runs on (silence where samples were lost) and the muxer
// takes every file to its end.
TEST(Recording, SoundStallsLeaveWholeFiles)
{
    BmWorks* works = Works();
    Files::Use("/tmp/stall");
    BmMux& mux = works->bmMux[Front];
    for (bool lose : {false, true}) {
        for (RecordType type : {Normal, Event}) {
            SCOPED_TRACE(std::string(BmWorks::RecordTypeName[type]) + (lose ? ", samples lost" : ", samples late"));
            size_t errors = Files::Errors().size();
            works->RunRecord(Front, type);
            ASSERT_TRUE(Fed(mux, type, StartOf(mux, type), kPreSec + 1));
            StallSoundFor(2, lose);
            if (type == Normal) {
                ASSERT_TRUE(Fed(mux, type, LastFed(mux, type), 5));
                works->PauseRecord(Front, type);
            }
            ASSERT_TRUE(Idle(type));
            std::string file = Files::Named(Front, type).back();
            ExpectRecordingFile(file, type == Normal ? mux.GetRecordFileSize() : mux.GetEventRecordFileSize());
            if (type == Event) {
                EXPECT_NEAR(DurationSec(file, "v:0"), kEventSec, 1.0);
            }
            EXPECT_EQ(Files::Errors().size(), errors) << kFault << Files::Errors().back().message;
        }
    }
}

// The front encoder's part, played by the test: a GOP it made, handed to the
// pre-record buffer again and again, each unit at its own moment of the
// engine clock and its key units at a chosen distance from the whole
// seconds, where the subtitle entries begin and end.
class KeyPlacer {
public:
    explicit KeyPlacer(BmMux& mux) : mMux(mux)
    {
        OnEngine([this] {
            std::vector<BufferedUnit> units = Units(mMux.mVideo.mVideoBuffer);
            auto key = std::find_if(units.begin(), units.end(), [](const BufferedUnit& u) { return u.nal.keyFrame; });
            for (auto unit = key; unit != units.end() && (unit == key || !unit->nal.keyFrame); ++unit)
                mGop.push_back(unit->nal);
            mMux.mVideo.PauseVideoEnc();
        });
        // What the encoder still held has reached the buffer.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }

    ~KeyPlacer()
    {
        Stop();
        OnEngine([this] { mMux.mVideo.RunVideoEnc(); });
    }

    // Key units from the next whole second but one on, offsetUsec from each.
    void Start(int64_t offsetUsec)
    {
        uint64_t second = BmClock::Inst()->Usec() / 1000000 + 2;
        mFirstUsec = static_cast<uint64_t>(static_cast<int64_t>(second * 1000000) + offsetUsec);
        mPlaying = true;
        mThread = std::thread([this] { Play(); });
    }

    void Stop()
    {
        Halt();
        if (mThread.joinable())
            mThread.join();
    }

    // Hands over no unit after the one in hand, on any thread.
    void Halt() { mPlaying = false; }

    size_t GopSize() const { return mGop.size(); }
    // The time stamp (ns) of the last unit handed over, once stopped.
    GstClockTime LastPts() const { return mLastPts * 1000; }

private:
    void Play()
    {
        for (uint64_t n = 0; mPlaying; n++) {
            uint64_t pts = (mFirstUsec + n * 1000000 / 30) & ~3ULL;
            while (BmClock::Inst()->Usec() < pts)
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            Nal unit = mGop[n % mGop.size()];
            unit.pts = pts;
            OnEngine([&] { mMux.mVideo.mVideoBuffer.Add(unit); });
            mLastPts = pts;
        }
    }

    BmMux& mMux;
    std::vector<Nal> mGop;
    uint64_t mFirstUsec = 0;
    std::atomic<bool> mPlaying{false};
    std::atomic<uint64_t> mLastPts{0};
    std::thread mThread;
};

// Records Normal from the placer's key units, offsetUsec from whole seconds,
// doing meanwhile once the recording has fed a second: the feed never stalls
// and the file holds every picture fed, however the text track came. Returns
// the file.
std::string RecordPlacedKeys(KeyPlacer& placer, int64_t offsetUsec, const std::function<void()>& meanwhile)
{
    BmWorks* works = Works();
    BmMux& mux = works->bmMux[Front];
    placer.Start(offsetUsec);
    SleepSeconds(4);
    uint64_t askedUsec = BmClock::Inst()->Usec();
    OnEngine([&] {
        mux.RunRecord(Normal);
        // The recording's start restarts the encoder: the test still plays it.
        mux.mVideo.PauseVideoEnc();
    });
    GstClockTime first = FirstFed(mux, Normal, askedUsec);
    EXPECT_NE(first, 0u);
    bool fed = first != 0 && Fed(mux, Normal, first, 1);
    if (fed) {
        meanwhile();
        fed = Fed(mux, Normal, first, 6);
    }
    placer.Stop();
    EXPECT_TRUE(fed);
    EXPECT_TRUE(WaitFor([&] { return LastFed(mux, Normal) == placer.LastPts(); }, testsupport::HangBound(30000)))
        << "the feed stalled at " << LastFed(mux, Normal) / 1e9 << " s";
    works->PauseRecord(Front, Normal);
    EXPECT_TRUE(Idle(Normal));
    std::vector<std::string> files = Files::Named(Front, Normal);
    if (files.empty() || !fed)
        return "";
    ExpectRecordingFile(files.back(), mux.GetRecordFileSize());
    double fedSec = (placer.LastPts() - first) / 1e9;
    EXPECT_EQ(PacketSeconds(files.back(), "v:0").size(), static_cast<size_t>(std::lround(fedSec * 30)) + 1);
    EXPECT_NEAR(DurationSec(files.back(), "v:0"), fedSec + 1.0 / 30, 0.002);
    return files.back();
}

// Wherever the cameras put a key unit against the subtitle entries' whole
// seconds, the text begins at or after it once its picture is in, and the
// recording takes every GOP: none is held back waiting for text.
TEST(Recording, KeyUnitsAtTheEntriesBoundariesHoldNoGopBack)
{
    Files::Use("/tmp/keys");
    KeyPlacer placer(Works()->bmMux[Front]);
    ASSERT_EQ(placer.GopSize(), 30u);
    struct Place {
        const char* what;
        int64_t offsetUsec;
    } places[] = {
        {"just after a whole second", 100},
        {"just before a whole second", -1000},
        {"its picture ending just before a whole second", -1000 - 33334},
    };
    size_t recorded = 0;
    for (const Place& place : places) {
        SCOPED_TRACE(place.what);
        EXPECT_NE(RecordPlacedKeys(placer, place.offsetUsec, [] {}), "");
        ASSERT_EQ(Files::Named(Front, Normal).size(), ++recorded);
    }
}

// Holds the engine from the middle of a second until the one after the next
// has begun: the entry task, due just after that second, runs only then and
// makes the entry of the second before it, so that second has none. held
// runs on the engine thread as the hold would begin, and says whether it
// does. A loaded engine may come to the hold only in the next second, after
// that entry was made: then it holds nothing and tries the second after,
// and false when it never came in time.
bool HoldEngineOverAnEntry(const std::function<bool()>& held = [] { return true; })
{
    for (int tries = 0; tries < 10; tries++) {
        uint64_t ms = BmClock::Inst()->Msec();
        std::this_thread::sleep_for(std::chrono::milliseconds((1500 - ms % 1000) % 1000));
        uint64_t second = BmClock::Inst()->Sec();
        bool holds = false;
        OnEngine([&] {
            holds = BmClock::Inst()->Sec() == second && held();
            while (holds && BmClock::Inst()->Sec() < second + 2)
                g_usleep(10000);
        });
        if (holds)
            return true;
    }
    return false;
}

// A busy engine misses a second's subtitle entry while every key unit lies
// just after a whole second, so that the key unit after the gap lies just
// after the next entry's start: text begins at or after each key unit all
// the same, and the recording takes every GOP.
TEST(Recording, AMissedEntryBesideKeyUnitsJustAfterWholeSecondsHoldsNoGopBack)
{
    Files::Use("/tmp/missedkeys");
    KeyPlacer placer(Works()->bmMux[Front]);
    for (int64_t offsetUsec : {100, 1900}) {
        SCOPED_TRACE(offsetUsec);
        std::string file =
            RecordPlacedKeys(placer, offsetUsec, [] { EXPECT_TRUE(HoldEngineOverAnEntry()) << "the engine was never in time"; });
        ASSERT_NE(file, "");
        std::vector<int> seconds = SubtitleSeconds(file);
        auto gap = std::adjacent_find(seconds.begin(), seconds.end(), [](int a, int b) { return b == a + 2; });
        EXPECT_NE(gap, seconds.end()) << "no entry was missed: " << SubtitleText(file);
    }
}

// The cameras stop in the middle of a second whose entry a busy engine
// missed, just after its key unit: the text that follows the gap begins past
// every picture, and the file, ended then, has none of it.
TEST(Recording, AFileEndingInAMissedEntrysSecondHasNoTextPastItsLastPicture)
{
    Files::Use("/tmp/missedend");
    BmMux& mux = Works()->bmMux[Front];
    KeyPlacer placer(mux);
    placer.Start(100);
    SleepSeconds(4);
    uint64_t askedUsec = BmClock::Inst()->Usec();
    OnEngine([&] {
        mux.RunRecord(Normal);
        mux.mVideo.PauseVideoEnc();
    });
    GstClockTime first = FirstFed(mux, Normal, askedUsec);
    ASSERT_TRUE(first != 0 && Fed(mux, Normal, first, 1)) << kFault;
    // The cameras stop in the second the hold begins in, with a picture or
    // more of it to come: the unit in hand, which the engine takes after the
    // hold, is still of that second.
    ASSERT_TRUE(HoldEngineOverAnEntry([&placer] {
        GstClockTime second = BmClock::Inst()->Sec() * GST_SECOND;
        GstClockTime last = placer.LastPts();
        bool inIt = last >= second && last + 2 * GST_SECOND / 30 < second + GST_SECOND;
        if (inIt)
            placer.Halt();
        return inIt;
    })) << "neither the engine nor the cameras were ever in time";
    placer.Stop();
    GstClockTime textTo = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
            OnEngine([&] { textTo = mux.Recording(Normal)->mSubtitlePushedTo; });
            return textTo > placer.LastPts() + GST_SECOND && LastFed(mux, Normal) == placer.LastPts();
        },
        30000))
        << kFault << "the entry after the missed one never came: text to " << textTo / 1e9 << " s, video fed to "
        << LastFed(mux, Normal) / 1e9 << " s of the " << placer.LastPts() / 1e9 << " s placed";
    Works()->PauseRecord(Front, Normal);
    ASSERT_TRUE(Idle(Normal));
    std::string file = Files::Named(Front, Normal).back();
    ExpectRecordingFile(file, mux.GetRecordFileSize());
    std::vector<double> text = PacketSeconds(file, "s:0");
    std::vector<double> lengths = PacketDurations(file, "s:0");
    ASSERT_FALSE(text.empty()) << kFault;
    EXPECT_LE(text.back() + lengths.back(), StartSec(file, "v:0") + DurationSec(file, "v:0") + 0.001)
        << kFault << SubtitleText(file);
}

// A recording begins at a key unit of a second whose subtitle entry a busy
// engine missed: its text begins with its first picture all the same,
// empty up to the first entry. A text track that began later would begin
// with an empty edit, and FFmpeg reads the last sample of such a track as
// lasting no time: a power cut's file, read through the header it left,
// ends with whatever sample came last, often a tick long.
TEST(Recording, ARecordingWhoseFirstEntriesWereMissedHasTextFromItsFirstPicture)
{
    BmWorks* works = Works();
    Files::Use("/tmp/latetext");
    BmSubtitle* subtitle = BmSubtitle::Inst();
    BmMux& mux = works->bmMux[Front];
    OnEngine([subtitle] {
        g_source_remove(subtitle->mSubtitleReadGpsTaskId);
        subtitle->mSubtitleReadGpsTaskId = 0;
    });
    SleepSeconds(3);
    uint64_t askedUsec = BmClock::Inst()->Usec();
    works->RunRecord(Front, Normal);
    GstClockTime first = FirstFed(mux, Normal, askedUsec);
    ASSERT_NE(first, 0u) << kFault;
    // The entry of the key unit's second, made just after it, is missed too.
    SleepSeconds(1.5);
    OnEngine([subtitle] { subtitle->ArmEntryTask(); });
    ASSERT_TRUE(Fed(mux, Normal, first, 5));
    // What a power cut now leaves: the file as it stands, read through the
    // header last rewritten.
    std::string file = Files::Named(Front, Normal).back();
    std::string cut = "/tmp/latetext/cut.mp4";
    Shell("cp " + file + " " + cut);
    works->PauseRecord(Front, Normal);
    ASSERT_TRUE(Idle(Normal));
    ExpectRecordingFile(file, mux.GetRecordFileSize());
    EXPECT_TRUE(BmBoxes::HoldsRecording(cut.c_str())) << kFault << "the player refuses what the cut left";
    EXPECT_NEAR(StartSec(cut, "s:0"), StartSec(cut, "v:0"), 1.0 / 30) << kFault;
    std::vector<double> lengths = PacketDurations(cut, "s:0");
    EXPECT_EQ(std::count_if(lengths.begin(), lengths.end(), [](double d) { return !(d > 0); }), 0)
        << kFault << ::testing::PrintToString(lengths);
    std::vector<int> seconds = SubtitleSeconds(file);
    ASSERT_FALSE(seconds.empty()) << kFault << SubtitleText(file);
    EXPECT_GT(seconds.front() * GST_SECOND, first) << "the key unit's entry was missed";
}

// Frames come late and irregularly, some never: a busy engine takes them
// late and misses those the capture's ring no longer holds, or a loaded
// machine holds the cameras up and they skip the ticks they missed. Either
// way the file keeps the capture's grid and its sound ends with its
// pictures, and the event has the length asked for, within a GOP.
TEST(Recording, FramesTakenLateAndIrregularlyKeepTheCapturesGrid)
{
    BmWorks* works = Works();
    Files::Use("/tmp/late");
    BmMux& mux = works->bmMux[Front];
    struct HoldUp {
        const char* what;
        void (*hold)(int ms);
    } holdUps[] = {
        {"the engine busy", [](int ms) { OnEngine([ms] { g_usleep(static_cast<gulong>(ms) * 1000); }); }},
        {"the cameras held up", [](int ms) { soc::DelayCaptures(std::chrono::milliseconds(ms)); }},
    };
    size_t recorded = 0;
    for (const HoldUp& holdUp : holdUps) {
        SCOPED_TRACE(holdUp.what);
        works->RunRecord(Front, Event);
        std::atomic<bool> recording{true};
        std::thread busy([&] {
            // Longer than the capture's ring of frames lasts: frames are lost.
            std::mt19937 random(7);
            std::uniform_int_distribution<int> stallMs(250, 450);
            std::uniform_int_distribution<int> betweenMs(800, 1500);
            while (recording) {
                holdUp.hold(stallMs(random));
                std::this_thread::sleep_for(std::chrono::milliseconds(betweenMs(random)));
            }
        });
        bool ended = Idle(Event);
        recording = false;
        busy.join();
        ASSERT_TRUE(ended);
        std::vector<std::string> files = Files::Named(Front, Event);
        ASSERT_EQ(files.size(), ++recorded) << kFault;
        ExpectRecordingFile(files.back(), mux.GetEventRecordFileSize());
        double seconds = DurationSec(files.back(), "v:0");
        EXPECT_LE(seconds, kEventSec + 0.05) << kFault << "longer than asked";
        EXPECT_NEAR(seconds, kEventSec, 1.0);
        std::vector<double> pts = PacketSeconds(files.back(), "v:0");
        int losses = 0;
        for (size_t i = 1; i < pts.size(); i++)
            losses += pts[i] - pts[i - 1] > 1.5 / 30;
        EXPECT_GE(losses, 3) << kFault << "nothing was held up";
    }
}

// An element of a running recording pipeline fails: the program hears of
// it as a write failure, and the type has stopped recording, its pipeline
// gone, so that the program's restart starts it anew.
TEST(Recording, AFailingElementEndsItsRecordingAndIsReported)
{
    BmWorks* works = Works();
    Files::Use("/tmp/failing");
    BmMux& mux = works->bmMux[Front];
    for (const char* element : {"qtmux_Normal_Front", "parse_normal", "bmmuxbin_normal"}) {
        SCOPED_TRACE(element);
        works->RunRecord(Front, Normal);
        ASSERT_TRUE(Fed(mux, Normal, StartOf(mux, Normal), 2));
        size_t errors = Files::Errors().size();
        OnEngine([&] {
            GstElement* failing = gst_bin_get_by_name(GST_BIN(mux.pGstPipeline[Normal]), element);
            ASSERT_NE(failing, nullptr);
            GST_ELEMENT_ERROR(failing, STREAM, MUX, ("injected failure"), ("by the test"));
            gst_object_unref(failing);
        });
        ASSERT_TRUE(WaitFor([&] { return Files::Errors().size() > errors; }, testsupport::HangBound(60000)));
        BmErrorReport report = Files::Errors()[errors];
        EXPECT_EQ(report.camera, Front);
        EXPECT_EQ(report.type, Normal);
        EXPECT_EQ(report.code, FileWriteFailed);
        EXPECT_EQ(report.message, "injected failure");
        OnEngine([&] { EXPECT_FALSE(mux.IsRunRecord(Normal)); });
        ASSERT_TRUE(Idle(Normal));
    }
}

// Adds a probe to the pad of the type's element prefix_<Type>_<Camera>.
// On the engine thread.
void AddProbe(BmMux& mux, RecordType type, const char* prefix, const char* pad, GstPadProbeType probe,
              GstPadProbeCallback callback, GDestroyNotify gone = nullptr)
{
    std::string name = std::string(prefix) + "_" + BmWorks::RecordTypeName[type] + "_" +
                       BmWorks::CameraPositionName[mux.mVideo.mCameraPosition];
    GstElement* element = gst_bin_get_by_name(GST_BIN(mux.pGstPipeline[type]), name.c_str());
    ASSERT_NE(element, nullptr);
    GstPad* probed = gst_element_get_static_pad(element, pad);
    gst_pad_add_probe(probed, probe, callback, nullptr, gone);
    gst_object_unref(probed);
    gst_object_unref(element);
}

void ProbeElement(BmMux& mux, RecordType type, const char* prefix, const char* pad, GstPadProbeType probe,
                  GstPadProbeCallback callback, GDestroyNotify gone = nullptr)
{
    OnEngine([&] { AddProbe(mux, type, prefix, pad, probe, callback, gone); });
}

// Holds the muxer's video input of the camera's type until the pipeline goes.
void HoldMuxerInput(BmMux& mux, RecordType type)
{
    ProbeElement(mux, type, "qtmux", "video_0", GST_PAD_PROBE_TYPE_BLOCK_DOWNSTREAM, nullptr);
}

// The end of the next file of a type's file sink, held there as a slow card
// holds its last write: for gFileEndHoldMs, or while that is negative; and
// how many ends were held so far.
std::atomic<int> gFileEndHoldMs{0};
std::atomic<int> gFileEndsHeld{0};

GstPadProbeReturn HoldFileEnd(GstPad*, GstPadProbeInfo* info, gpointer)
{
    if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) != GST_EVENT_EOS)
        return GST_PAD_PROBE_OK;
    gFileEndsHeld++;
    gint64 until = g_get_monotonic_time() + gFileEndHoldMs * 1000;
    while (gFileEndHoldMs < 0 || g_get_monotonic_time() < until)
        g_usleep(10000);
    return GST_PAD_PROBE_REMOVE;
}

void HoldNextFileEnd(BmMux& mux, RecordType type)
{
    ProbeElement(mux, type, "filesink", "sink", GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, HoldFileEnd);
}

// A muxer that takes no picture while its camera captures, whatever holds
// it, costs seconds, not the drive: after the watch's bound its recording
// ends, reported as a write failure, and the start that the program's error
// handling asks for records anew. Cameras held up as long leave the muxer
// rightly waiting: nothing is reported.
TEST(Recording, AMuxerThatTakesNothingEndsItsRecordingAndIsReported)
{
    BmWorks* works = Works();
    Files::Use("/tmp/stuck");
    BmMux& mux = works->bmMux[Rear];
    const double boundSec = BmTakeWatch::kStuckChecks * BmTakeWatch::kCheckMs / 1000.0;
    works->RunRecord(Rear, Normal);
    ASSERT_TRUE(Fed(mux, Normal, StartOf(mux, Normal), 2));
    size_t errors = Files::Errors().size();

    soc::DelayCaptures(std::chrono::milliseconds(static_cast<int>(boundSec * 1000) + 3000));
    SleepSeconds(static_cast<int>(boundSec) + 3);
    ASSERT_TRUE(Fed(mux, Normal, LastFed(mux, Normal), 2));
    EXPECT_EQ(Files::Errors().size(), errors) << kFault << "the cameras held up were reported";

    HoldMuxerInput(mux, Normal);
    uint64_t heldUsec = BmClock::Inst()->Usec();
    ASSERT_TRUE(WaitFor([&] { return Files::Errors().size() > errors; }, testsupport::HangBound(60000))) << kFault;
    // The muxer's last picture may have come up to a GOP and a check before the hold.
    EXPECT_GE((BmClock::Inst()->Usec() - heldUsec) / 1e6, boundSec - 2) << kFault << "reported before the bound";
    BmErrorReport report = Files::Errors()[errors];
    EXPECT_EQ(report.camera, Rear) << kFault;
    EXPECT_EQ(report.type, Normal) << kFault;
    EXPECT_EQ(report.code, FileWriteFailed) << kFault;
    EXPECT_NE(report.message.find("Took no picture"), std::string::npos) << kFault << report.message;
    OnEngine([&] { EXPECT_FALSE(mux.IsRunRecord(Normal)) << kFault; });

    uint64_t askedUsec = BmClock::Inst()->Usec();
    works->RunRecord(Rear, Normal);
    ASSERT_TRUE(Fed(mux, Normal, FirstFed(mux, Normal, askedUsec), 3));
    works->PauseRecord(Rear, Normal);
    ASSERT_TRUE(Idle(Normal));
    std::vector<std::string> files = Files::Named(Rear, Normal);
    ASSERT_EQ(files.size(), 2u) << kFault;
    ExpectRecordingFile(files.back(), mux.GetRecordFileSize());
    EXPECT_EQ(Files::Errors().size(), errors + 1) << kFault;
}

// The program names each next file on the thread that feeds the muxer and
// syncs the card meanwhile: a card slow enough for that to outlast the
// watch's bound is no stuck muxer. Nothing is reported, and the next file is
// whole.
TEST(Recording, ANamingLongerThanTheWatchsBoundIsNoFailure)
{
    BmWorks* works = Works();
    Files::Use("/tmp/slowname");
    BmMux& mux = works->bmMux[Rear];
    works->RunRecord(Rear, Normal);
    ASSERT_TRUE(Fed(mux, Normal, StartOf(mux, Normal), 2));
    size_t errors = Files::Errors().size();
    Files::DelayNextName(std::chrono::milliseconds(BmTakeWatch::kStuckChecks * BmTakeWatch::kCheckMs + 2000));
    OnEngine([&] { mux.SplitNow(); });
    ASSERT_TRUE(WaitFor([] { return Files::Named(Rear, Normal).size() == 2; }, testsupport::HangBound(60000))) << kFault;
    ASSERT_TRUE(Fed(mux, Normal, LastFed(mux, Normal), 3));
    works->PauseRecord(Rear, Normal);
    ASSERT_TRUE(Idle(Normal));
    EXPECT_EQ(Files::Errors().size(), errors) << kFault << Files::Errors().back().message;
    for (const std::string& file : Files::Named(Rear, Normal))
        ExpectRecordingFile(file, mux.GetRecordFileSize());
}

// The seconds from now until the error reports number count; negative when
// they did not within a hang's bound of the watch's bound for the stall.
double SecondsUntilErrors(size_t count, BmTakeWatch::Stall stall)
{
    uint64_t fromUsec = BmClock::Inst()->Usec();
    int hangMs = (BmTakeWatch::BoundSec(stall) + 30) * 1000;
    if (!WaitFor([count] { return Files::Errors().size() >= count; }, hangMs))
        return -1;
    return (BmClock::Inst()->Usec() - fromUsec) / 1e6;
}

// A recording's watch counts for it alone: a muxer that takes nothing is
// found while the other camera names a file every few seconds, its count
// never started anew by those namings.
TEST(Recording, AStuckMuxerIsFoundWhileTheOtherCameraNamesFiles)
{
    BmWorks* works = Works();
    Files::Use("/tmp/othernames");
    BmMux& front = works->bmMux[Front];
    BmMux& rear = works->bmMux[Rear];
    for (CameraPosition camera : {Front, Rear})
        works->RunRecord(camera, Normal);
    ASSERT_TRUE(Fed(rear, Normal, StartOf(rear, Normal), 2));
    size_t errors = Files::Errors().size();
    HoldMuxerInput(rear, Normal);
    uint64_t heldUsec = BmClock::Inst()->Usec();
    size_t named = Files::Named(Front, Normal).size();
    while (Files::Errors().size() == errors && BmClock::Inst()->Usec() - heldUsec < 60000000) {
        OnEngine([&] { front.SplitNow(); });
        SleepSeconds(3);
    }
    ASSERT_GT(Files::Errors().size(), errors) << "never reported";
    EXPECT_GT(Files::Named(Front, Normal).size(), named + 1) << "the front named too few files";
    BmErrorReport report = Files::Errors()[errors];
    EXPECT_EQ(report.camera, Rear);
    EXPECT_NE(report.message.find("while the camera captured"), std::string::npos) << report.message;
    for (CameraPosition camera : {Front, Rear})
        works->PauseRecord(camera, Normal);
    ASSERT_TRUE(Idle(Normal));
    EXPECT_EQ(Files::Errors().size(), errors + 1);
}

// A naming that never returns (a sync of a card that stopped answering)
// holds its recording past the naming's bound: it is reported as that
// recording's stall, and meanwhile the other camera's stuck muxer is found
// within its own bound.
TEST(Recording, ANamingThatNeverReturnsIsReportedBesideAnotherStuckMuxer)
{
    BmWorks* works = Works();
    Files::Use("/tmp/nevernamed");
    BmMux& front = works->bmMux[Front];
    BmMux& rear = works->bmMux[Rear];
    for (CameraPosition camera : {Front, Rear})
        works->RunRecord(camera, Normal);
    ASSERT_TRUE(Fed(rear, Normal, StartOf(rear, Normal), 2));
    ASSERT_TRUE(Fed(front, Normal, StartOf(front, Normal), 2));
    size_t errors = Files::Errors().size();
    Files::HoldNames(Front, true);
    OnEngine([&] { front.SplitNow(); });
    HoldMuxerInput(rear, Normal);

    double stuckSec = SecondsUntilErrors(errors + 1, BmTakeWatch::Stall::Muxer);
    double namingSec = SecondsUntilErrors(errors + 2, BmTakeWatch::Stall::Naming) + stuckSec;
    Files::HoldNames(Front, false);
    ASSERT_GT(stuckSec, 0) << "the stuck muxer was never reported";
    ASSERT_GT(namingSec, stuckSec) << "the naming was never reported";
    std::vector<BmErrorReport> reports = Files::Errors();
    EXPECT_EQ(reports[errors].camera, Rear);
    EXPECT_NE(reports[errors].message.find("while the camera captured"), std::string::npos) << reports[errors].message;
    EXPECT_EQ(reports[errors + 1].camera, Front);
    EXPECT_EQ(reports[errors + 1].code, FileWriteFailed);
    EXPECT_NE(reports[errors + 1].message.find("while its next file was named"), std::string::npos)
        << reports[errors + 1].message;
    // The naming may have begun up to a GOP after the split was asked.
    EXPECT_GE(namingSec, BmTakeWatch::BoundSec(BmTakeWatch::Stall::Naming) - 2) << "reported before the bound";
    ASSERT_TRUE(Idle(Normal));
    EXPECT_EQ(Files::Errors().size(), errors + 2);
}

// What a pipeline's thread posts for its recording (a file's end, a Normal
// file begun) acts on that recording alone: once its pipeline is let go, on
// no later recording of its type.
TEST(Recording, WhatAPipelineLetGoAsksActsOnNoOtherRecording)
{
    BmWorks* works = Works();
    Files::Use("/tmp/letgo");
    BmMux& mux = works->bmMux[Front];
    works->RunRecord(Front, Event);
    ASSERT_TRUE(Fed(mux, Event, StartOf(mux, Event), 1));
    std::shared_ptr<BmRecording> letGo[] = {std::make_shared<BmRecording>(&mux, Event, 0),
                                            std::make_shared<BmRecording>(&mux, Normal, 0)};
    OnEngine([&] {
        mux.mNormalSplitTime = 0;
        // Asked while their pipelines ran, carried out once they were let go.
        g_free(mux.NewFilename(*letGo[0], 1));
        g_free(mux.NewFilename(*letGo[1], 0));
        for (auto& recording : letGo)
            recording->mStopping = true;
    });
    OnEngine([] {});
    OnEngine([&] {
        EXPECT_TRUE(mux.IsRunRecord(Event)) << kFault << "the file's end reached the next recording";
        EXPECT_EQ(mux.mNormalSplitTime, 0u) << kFault << "the Normal file begun reached the next recording";
    });
    works->PauseRecord(Front, Event);
    ASSERT_TRUE(Idle(Event));
    ExpectRecordingFile(Files::Named(Front, Event).back(), mux.GetEventRecordFileSize());
}

// A pipeline asked down gets no file of the program's, whatever its threads
// still ask (a split held up by a hung card, which answers after the
// pipeline was let go): the program is not asked, so its ring and its pool
// keep their files, or, asked before, the name it gives is not written.
// Each order of the let-go and the naming, for the files of every type.
TEST(Recording, APipelineLetGoGetsNoFileOfTheProgram)
{
    BmWorks* works = Works();
    Files::Use("/tmp/letgoname");
    BmMux& mux = works->bmMux[Front];
    enum LetGo { BeforeTheAsk, WhileNamed, AfterTheName };
    const struct {
        const char* what;
        LetGo letGo;
        bool asked;
        bool written;
    } orders[] = {
        {"let go, then asked", BeforeTheAsk, false, false},
        {"let go while the program names the file", WhileNamed, true, false},
        {"named, then let go", AfterTheName, true, true},
    };
    for (RecordType type : {Normal, Event}) {
        for (const auto& order : orders) {
            SCOPED_TRACE(std::string(BmWorks::RecordTypeName[type]) + ": " + order.what);
            auto recording = std::make_shared<BmRecording>(&mux, type, 0);
            size_t named = Files::Named(Front, type).size();
            recording->mStopping = order.letGo == BeforeTheAsk;
            Files::HoldNames(Front, order.letGo == WhileNamed);
            char* path = nullptr;
            std::thread streaming([&] { path = mux.NewFilename(*recording, 0); });
            if (order.letGo == WhileNamed) {
                EXPECT_TRUE(WaitFor([&] { return recording->mTakeWatch.IsNaming(); }, 10000)) << kFault;
                recording->mStopping = true;
                Files::HoldNames(Front, false);
            }
            streaming.join();
            recording->mStopping = true;
            std::vector<std::string> files = Files::Named(Front, type);
            EXPECT_EQ(files.size(), named + (order.asked ? 1 : 0)) << kFault << "how often the program was asked";
            std::string wanted = order.written && !files.empty() ? files.back() : "/dev/null";
            EXPECT_STREQ(path, wanted.c_str()) << kFault;
            g_free(path);
        }
    }
}

// A busy engine thread may hear of the close of the file before a split only
// after a pause has begun ending the next one: no close it hears lets the
// pipeline go, only the end of its stream, once the file being ended is
// closed too.
TEST(Recording, OnlyTheCloseOfTheFileBeingEndedLetsItsPipelineGo)
{
    BmWorks* works = Works();
    Files::Use("/tmp/lateclose");
    BmMux& mux = works->bmMux[Front];
    works->RunRecord(Front, Normal);
    ASSERT_TRUE(Fed(mux, Normal, StartOf(mux, Normal), 1));
    OnEngine([&] { mux.SplitNow(); });
    ASSERT_TRUE(WaitFor([] { return Files::Named(Front, Normal).size() == 2; }, testsupport::HangBound(60000))) << kFault;
    ASSERT_TRUE(Fed(mux, Normal, LastFed(mux, Normal), 1));
    std::vector<std::string> named = Files::Named(Front, Normal);
    OnEngine([&] {
        mux.PauseRecord(Normal);
        GstBus* bus = gst_element_get_bus(mux.pGstPipeline[Normal]);
        for (const std::string& file : named) {
            GstStructure* fields = gst_structure_new("splitmuxsink-fragment-closed", "location", G_TYPE_STRING,
                                                     file.c_str(), "running-time", GST_TYPE_CLOCK_TIME,
                                                     GstClockTime(0), nullptr);
            GstMessage* closed = gst_message_new_element(GST_OBJECT(mux.pGstMuxbin[Normal]), fields);
            // As the bus's watch hands it on: the slot tail's cover, on the
            // thread that posts it, is not for this test.
            g_signal_emit_by_name(bus, "message::element", closed);
            gst_message_unref(closed);
            EXPECT_FALSE(mux.FileClosed(Normal)) << kFault << file;
        }
        gst_object_unref(bus);
    });
    ASSERT_TRUE(Idle(Normal));
    ExpectRecordingFile(named[1], mux.GetRecordFileSize());
}

// The program names the file after a split while a pause ends the
// recording: a slow card held the close of the file before, so that the
// engine hears of it while the next is named, or the naming itself outlasts
// the teardown's own bound. The file named is the recording's last, and it
// is finished and whole before its pipeline goes.
TEST(Recording, TheFileNamedAsAPauseEndsTheRecordingIsFinished)
{
    BmWorks* works = Works();
    Files::Use("/tmp/namedlast");
    BmMux& mux = works->bmMux[Front];
    const struct {
        const char* what;
        int closeHeldMs;
        int namingMs;
    } cases[] = {
        {"the close of the file before heard while the next is named", 1500, 2000},
        {"a naming longer than the teardown's bound", 0, (BmMux::kSetNullPeriods + 2) * 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        size_t named = Files::Named(Front, Normal).size();
        works->RunRecord(Front, Normal);
        ASSERT_TRUE(Fed(mux, Normal, StartOf(mux, Normal), 2));
        gFileEndHoldMs = c.closeHeldMs;
        int held = gFileEndsHeld;
        HoldNextFileEnd(mux, Normal);
        Files::DelayNextName(std::chrono::milliseconds(c.namingMs));
        OnEngine([&] { mux.SplitNow(); });
        // The pause comes while the file before is closed, or the next named.
        ASSERT_TRUE(WaitFor([&] {
            bool naming = false;
            OnEngine([&] { naming = mux.Recording(Normal)->mTakeWatch.IsNaming(); });
            return c.closeHeldMs > 0 ? gFileEndsHeld > held : naming;
        }, 60000)) << kFault << "the split never came";
        works->PauseRecord(Front, Normal);
        ASSERT_TRUE(Idle(Normal));
        std::vector<std::string> files = Files::Named(Front, Normal);
        ASSERT_EQ(files.size(), named + 2) << kFault;
        for (size_t i = named; i < files.size(); i++)
            ExpectRecordingFile(files[i], mux.GetRecordFileSize());
    }
    gFileEndHoldMs = 0;
}

// Whether the engine thread runs what is posted to it, waiting at most ms.
bool EngineAnswers(int ms)
{
    auto answered = new std::atomic<bool>(false);
    BmPost([](gpointer data) {
        *static_cast<std::atomic<bool>*>(data) = true;
        return G_SOURCE_REMOVE;
    }, answered);
    bool ran = WaitFor([&] { return answered->load(); }, ms);
    // Left to the engine when it never ran it.
    if (ran)
        delete answered;
    return ran;
}

// A card that stops answering: the type's file sink is held inside its next
// write, its stream in hand, as the kernel holds a write to a hung card,
// until the card answers again. How many writes it holds, and how many of
// the pipelines it held are gone.
std::atomic<bool> gCardAnswers{true};
std::atomic<int> gWritesHeld{0};
std::atomic<int> gHungPipelinesGone{0};

GstPadProbeReturn HoldWhileHung(GstPad*, GstPadProbeInfo*, gpointer)
{
    if (gCardAnswers)
        return GST_PAD_PROBE_OK;
    gWritesHeld++;
    while (!gCardAnswers)
        g_usleep(10000);
    gWritesHeld--;
    return GST_PAD_PROBE_OK;
}

void HungPipelineGone(gpointer)
{
    gHungPipelinesGone++;
}

void HangCard(BmMux& mux, RecordType type)
{
    gCardAnswers = false;
    ProbeElement(mux, type, "filesink", "sink", GST_PAD_PROBE_TYPE_BUFFER, HoldWhileHung, HungPipelineGone);
}

// An event of the front camera, and once its file is named, a card that
// stops answering: false when the file was never named. start: the time
// stamp (ns) of the file's first picture.
bool EventTheCardHolds(BmWorks* works, GstClockTime& start)
{
    BmMux& mux = works->bmMux[Front];
    size_t named = Files::Named(Front, Event).size();
    uint64_t askedUsec = BmClock::Inst()->Usec();
    works->RunRecord(Front, Event);
    start = FirstFed(mux, Event, askedUsec);
    if (!WaitFor([&] { return Files::Named(Front, Event).size() == named + 1; }, testsupport::HangBound(60000)))
        return false;
    HangCard(mux, Event);
    return true;
}

// A write to the card that never returns: the watch fails its recording all
// the same, and the teardown, which cannot end that write, holds the engine
// no longer than its bound. The other camera records on, and the type starts
// anew into a file of its own; once the card answers again, the stuck
// pipeline goes down.
TEST(Recording, AWriteThatNeverReturnsHoldsNoEngine)
{
    BmWorks* works = Works();
    Files::Use("/tmp/hung");
    BmMux& front = works->bmMux[Front];
    BmMux& rear = works->bmMux[Rear];
    for (CameraPosition camera : {Front, Rear})
        works->RunRecord(camera, Normal);
    ASSERT_TRUE(Fed(rear, Normal, StartOf(rear, Normal), 2));
    size_t errors = Files::Errors().size();
    int gone = gHungPipelinesGone;
    HangCard(rear, Normal);

    ASSERT_TRUE(WaitFor([&] { return Files::Errors().size() > errors; }, testsupport::HangBound(60000))) << kFault;
    BmErrorReport report = Files::Errors()[errors];
    EXPECT_EQ(report.camera, Rear) << kFault;
    EXPECT_EQ(report.code, FileWriteFailed) << kFault;
    EXPECT_NE(report.message.find("Took no picture"), std::string::npos) << kFault << report.message;
    bool answers = EngineAnswers(30000);
    gCardAnswers = !answers;
    ASSERT_TRUE(answers) << kFault << "the engine waits for the stuck pipeline";
    ASSERT_TRUE(Fed(front, Normal, LastFed(front, Normal), 3));
    uint64_t askedUsec = BmClock::Inst()->Usec();
    works->RunRecord(Rear, Normal);
    ASSERT_TRUE(Fed(rear, Normal, FirstFed(rear, Normal, askedUsec), 3));
    for (CameraPosition camera : {Front, Rear})
        works->PauseRecord(camera, Normal);
    ASSERT_TRUE(Idle(Normal));
    std::vector<std::string> files = Files::Named(Rear, Normal);
    ASSERT_EQ(files.size(), 2u) << kFault;
    ExpectRecordingFile(files.back(), rear.GetRecordFileSize());
    ExpectRecordingFile(Files::Named(Front, Normal).back(), front.GetRecordFileSize());
    EXPECT_EQ(Files::Errors().size(), errors + 1) << kFault;
    gCardAnswers = true;
    EXPECT_TRUE(WaitFor([&] { return gHungPipelinesGone > gone; }, testsupport::HangBound(60000))) << kFault << "the stuck pipeline never went down";
}

// The file named, the card holds what goes before its head (the file
// sink's open, the muxer's first write), and the recording fails or is asked
// down meanwhile: the program gets the file back at once, not at the next
// mount, and nothing reaches it once the card answers.
TEST(Recording, AClaimItsRecordingLeftUnwrittenGoesBackAtOnce)
{
    BmWorks* works = Works();
    Files::Use("/tmp/unwritten");
    BmMux& mux = works->bmMux[Front];
    const std::pair<const char*, void (*)(BmMux&)> endings[] = {
        {"an element fails", [](BmMux& m) {
             GstElement* muxer = gst_bin_get_by_name(GST_BIN(m.pGstPipeline[Event]), "qtmux_Event_Front");
             GST_ELEMENT_ERROR(muxer, STREAM, MUX, ("injected failure"), ("by the test"));
             gst_object_unref(muxer);
         }},
        {"asked down", [](BmMux& m) { m.StopRecord(); }},
    };
    for (const auto& [how, end] : endings) {
        SCOPED_TRACE(how);
        size_t named = Files::Named(Front, Event).size();
        size_t unused = Files::Unused().size();
        int gone = gHungPipelinesGone;
        // The muxer's first output is held, from the start on.
        gCardAnswers = false;
        OnEngine([&] {
            mux.RunRecord(Event);
            AddProbe(mux, Event, "qtmux", "src", GST_PAD_PROBE_TYPE_BUFFER, HoldWhileHung, HungPipelineGone);
        });
        bool held = WaitFor([] { return gWritesHeld == 1; }, testsupport::HangBound(60000));
        OnEngine([&] { end(mux); });
        bool returned = WaitFor([&] { return Files::Unused().size() > unused; }, testsupport::HangBound(10000));
        gCardAnswers = true;
        ASSERT_TRUE(held) << kFault << "the muxer wrote nothing";
        ASSERT_TRUE(returned) << kFault << "the file was not given back while the card held it";
        ASSERT_EQ(Files::Named(Front, Event).size(), named + 1) << kFault;
        std::string file = Files::Named(Front, Event).back();
        BmUnusedName report = Files::Unused().back();
        EXPECT_EQ(report.camera, Front) << kFault;
        EXPECT_EQ(report.type, Event) << kFault;
        EXPECT_EQ(report.path, file) << kFault;
        ASSERT_TRUE(WaitFor([&] { return gHungPipelinesGone > gone; }, testsupport::HangBound(60000))) << kFault;
        ASSERT_TRUE(Idle(Event));
        EXPECT_EQ(testsupport::ReadFile(file).find_first_not_of('\0'), std::string::npos) << kFault << "written to";
        EXPECT_EQ(Files::Unused().size(), unused + 1) << kFault;
    }
}

// The card stops answering as both cameras' events have begun their files,
// for longer than a stuck muxer is given and than an ended file's close is
// awaited. Meanwhile the rest of the events goes on into memory, the
// pictures the cameras take included: nothing of them is left to the
// pre-record buffers, which age. Once the card answers, each file is whole
// and nothing was reported.
TEST(Recording, EventsThatAStalledCardHoldsAreWholeOnceItAnswers)
{
    BmWorks* works = Works();
    Files::Use("/tmp/stalled");
    size_t errors = Files::Errors().size();
    uint64_t askedUsec = BmClock::Inst()->Usec();
    for (CameraPosition camera : {Front, Rear})
        works->RunRecord(camera, Event);
    // Each file ends its length after its own first unit: the events' whole
    // length is measured from there, not from a unit a loaded engine's later
    // look would pick.
    GstClockTime start[MaxCam] = {FirstFed(works->bmMux[Front], Event, askedUsec),
                                  FirstFed(works->bmMux[Rear], Event, askedUsec)};
    ASSERT_TRUE(WaitFor([] { return Files::Named(Front, Event).size() == 1 && Files::Named(Rear, Event).size() == 1; },
                        60000))
        << kFault;
    for (CameraPosition camera : {Front, Rear})
        HangCard(works->bmMux[camera], Event);
    const int hangSec = std::max(BmTakeWatch::BoundSec(BmTakeWatch::Stall::Muxer), kEventSec + BmMux::kSetNullPeriods) + 3;
    uint64_t hungUsec = BmClock::Inst()->Usec();
    bool whole = true;
    for (CameraPosition camera : {Front, Rear})
        whole = whole && Fed(works->bmMux[camera], Event, start[camera], kEventSec - 0.5);
    SleepSeconds(static_cast<int>(hangSec - (BmClock::Inst()->Usec() - hungUsec) / 1000000));
    bool held = gWritesHeld > 0;
    gCardAnswers = true;
    EXPECT_TRUE(whole) << kFault << "the files' pictures were not all taken while the card held them";
    EXPECT_TRUE(held) << kFault << "the card held no write";
    ASSERT_TRUE(Idle(Event));
    for (size_t i = errors; i < Files::Errors().size(); i++)
        ADD_FAILURE() << kFault << "reported: " << Files::Errors()[i].message;
    for (CameraPosition camera : {Front, Rear}) {
        std::string file = Files::Named(camera, Event).back();
        ExpectRecordingFile(file, works->bmMux[camera].GetEventRecordFileSize());
        EXPECT_NEAR(DurationSec(file, "v:0"), kEventSec, 1.0) << file;
    }
}

// An event's file has ended, all of it in memory, and the card goes on
// holding it past every teardown bound: the program is told, as of a failed
// write, and the pipeline waits for the card; a start asked meanwhile waits
// behind it, told too. Once the card answers the file is whole, and the
// start asked is carried out.
TEST(Recording, AnEndedEventWaitsForTheCardPastEveryTeardownBound)
{
    BmWorks* works = Works();
    Files::Use("/tmp/heldlong");
    BmMux& mux = works->bmMux[Front];
    size_t named = Files::Named(Front, Event).size();
    GstClockTime start = 0;
    ASSERT_TRUE(EventTheCardHolds(works, start)) << kFault;
    size_t errors = Files::Errors().size();
    bool whole = Fed(mux, Event, start, kEventSec - 0.5);
    bool ended = WaitFor([&] { return !mux.IsRunRecord(Event); }, testsupport::HangBound(30000));
    bool held = WaitFor([] { return gWritesHeld > 0; }, testsupport::HangBound(30000));
    // Told once the held teardown's periods are past.
    bool told = WaitFor([&] { return Files::Errors().size() > errors; },
                        testsupport::HangBound((BmMux::kHeldSetNullPeriods + 30) * 1000));
    works->RunRecord(Front, Event);
    BmRecording* pipeline = nullptr;
    OnEngine([&] { pipeline = mux.Recording(Event); });
    std::vector<BmErrorReport> reports = Files::Errors();
    gCardAnswers = true;
    EXPECT_TRUE(whole) << kFault << "the file's pictures were not all taken while the card held them";
    EXPECT_TRUE(ended) << kFault;
    EXPECT_TRUE(held) << kFault << "the card held no write";
    EXPECT_TRUE(told) << kFault << "the program was never told";
    EXPECT_NE(pipeline, nullptr) << kFault << "the held pipeline was let go";
    ASSERT_EQ(reports.size(), errors + 2) << kFault;
    for (size_t i = errors; i < reports.size(); i++) {
        EXPECT_EQ(reports[i].type, Event) << kFault;
        EXPECT_EQ(reports[i].code, FileWriteFailed) << kFault << reports[i].message;
    }
    ASSERT_TRUE(WaitFor([&] { return Files::Named(Front, Event).size() == named + 2; }, testsupport::HangBound(60000)))
        << kFault << "the start asked while the card held the type never came";
    ASSERT_TRUE(Idle(Event));
    std::string file = Files::Named(Front, Event)[named];
    ExpectRecordingFile(file, mux.GetEventRecordFileSize());
    EXPECT_NEAR(DurationSec(file, "v:0"), kEventSec, 1.0) << file;
    ExpectRecordingFile(Files::Named(Front, Event).back(), mux.GetEventRecordFileSize());
    EXPECT_EQ(Files::Errors().size(), reports.size()) << kFault;
}

// A second event comes while the card holds the first one's file, and its
// end comes too before the card answers (its own end timer, or the stop of
// the recordings that a run of write failures leads to; each twice), longer
// after the second's first picture than the pre-record buffers reach back:
// once the first pipeline is gone, the second is made all the same, from the
// key unit it was asked with up to its end, as if it had not waited, and the
// first is whole.
class EventEndedWhileItWaits : public ::testing::TestWithParam<const char*> {
protected:
    static void End(BmMux& mux)
    {
        if (std::string(GetParam()) == "paused")
            mux.PauseRecord(Event);
        else
            mux.StopRecord();
    }
};

TEST_P(EventEndedWhileItWaits, IsMadeOnceTheCardAnswers)
{
    BmWorks* works = Works();
    Files::Use(std::string("/tmp/secondevent_") + GetParam());
    BmMux& mux = works->bmMux[Front];
    size_t named = Files::Named(Front, Event).size();
    GstClockTime start = 0;
    ASSERT_TRUE(EventTheCardHolds(works, start)) << kFault;
    bool whole = Fed(mux, Event, start, kEventSec - 0.5);
    bool ended = WaitFor([&] { return !mux.IsRunRecord(Event); }, testsupport::HangBound(30000));
    GstClockTime askedKey = 0;
    bool waits = false;
    uint64_t askedUsec = BmClock::Inst()->Usec();
    OnEngine([&] {
        askedKey = StartKeyNow(mux, Event);
        mux.RunRecord(Event);
        waits = !mux.IsRunRecord(Event);
    });
    SleepSeconds(2);
    uint64_t pausedUsec = 0;
    OnEngine([&] {
        pausedUsec = BmClock::Inst()->Usec();
        End(mux);
    });
    SleepSeconds(1);
    OnEngine([&] { End(mux); });
    uint64_t agedUsec = askedKey / 1000 + kPreRecordWindowUsec + 2000000;
    SleepSeconds(static_cast<int>((agedUsec - std::min(agedUsec, BmClock::Inst()->Usec())) / 1000000) + 1);
    bool held = gWritesHeld > 0;
    gCardAnswers = true;
    EXPECT_TRUE(whole) << kFault << "the first file's pictures were not all taken while the card held them";
    EXPECT_TRUE(ended) << kFault;
    EXPECT_TRUE(held) << kFault << "the card held no write";
    EXPECT_TRUE(waits) << kFault << "the second event did not wait for the first";
    GstClockTime begun = FirstFed(mux, Event, askedUsec);
    EXPECT_EQ(begun, askedKey) << kFault << "began " << (static_cast<double>(begun) - askedKey) / 1e9
                               << " s after the key unit newest when asked";
    ASSERT_TRUE(WaitFor([&] { return Files::Named(Front, Event).size() == named + 2; }, testsupport::HangBound(60000)))
        << kFault << "the second event was never named";
    ASSERT_TRUE(Idle(Event));
    std::string first = Files::Named(Front, Event)[named];
    ExpectRecordingFile(first, mux.GetEventRecordFileSize());
    EXPECT_NEAR(DurationSec(first, "v:0"), kEventSec, 1.0) << first;
    std::string second = Files::Named(Front, Event).back();
    ExpectRecordingFile(second, mux.GetEventRecordFileSize());
    ProbedFile probed(second);
    EXPECT_NEAR(probed.StartSec("v:0"), 0, 0.1) << second;
    EXPECT_NEAR(probed.DurationSec("v:0"), (static_cast<double>(pausedUsec) * 1000 - askedKey) / 1e9, 1.0)
        << kFault << second << ": not from the key unit asked with up to the first end asked";
}

INSTANTIATE_TEST_SUITE_P(Recording, EventEndedWhileItWaits, ::testing::Values("paused", "stopped"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// The card holds an event's file and a second event waits for it; then the
// held pipeline fails (its muxer here), and the card keeps it from coming
// down. The second event waits on for the card, as it waits through a pause
// or a stop, and is made whole once the card answers.
TEST(Recording, AnEventWaitingBehindAFailedPipelineTheCardKeepsIsMadeOnceItAnswers)
{
    BmWorks* works = Works();
    Files::Use("/tmp/failedheld");
    BmMux& mux = works->bmMux[Front];
    size_t named = Files::Named(Front, Event).size();
    GstClockTime start = 0;
    ASSERT_TRUE(EventTheCardHolds(works, start)) << kFault;
    bool ended = WaitFor([&] { return !mux.IsRunRecord(Event); }, testsupport::HangBound(30000));
    bool waits = false;
    OnEngine([&] {
        mux.RunRecord(Event);
        waits = mux.StartWaits(Event);
        GstElement* muxer = gst_bin_get_by_name(GST_BIN(mux.pGstPipeline[Event]), "qtmux_Event_Front");
        GST_ELEMENT_ERROR(muxer, STREAM, FAILED, ("failed while the card held its file"), (nullptr));
        gst_object_unref(muxer);
    });
    bool left = WaitFor([&] { return mux.CardHolds(Event); }, testsupport::HangBound(10000));
    bool kept = false;
    OnEngine([&] { kept = mux.StartWaits(Event); });
    gCardAnswers = true;
    EXPECT_TRUE(ended) << kFault;
    EXPECT_TRUE(waits) << kFault << "the second event did not wait for the first";
    EXPECT_TRUE(left) << kFault << "the failed pipeline came down while the card held it";
    EXPECT_TRUE(kept) << kFault << "the waiting start was dropped as the card kept the failed pipeline";
    ASSERT_TRUE(WaitFor([&] { return Files::Named(Front, Event).size() == named + 2; }, testsupport::HangBound(60000)))
        << kFault << "the second event was never named";
    ASSERT_TRUE(Idle(Event));
    std::string second = Files::Named(Front, Event).back();
    ExpectRecordingFile(second, mux.GetEventRecordFileSize());
    EXPECT_NEAR(DurationSec(second, "v:0"), kEventSec, 1.0) << kFault << second;
}

// The card holds the program's naming of an event's file, and the event is
// asked down meanwhile (the recordings stopped). Nothing is written to the
// file the program gives it after that, and the engine says so, so that the
// program takes the file back.
TEST(Recording, AFileNamedAfterItsRecordingWasAskedDownIsReportedUnused)
{
    BmWorks* works = Works();
    Files::Use("/tmp/askeddown");
    size_t asked = Files::Asked(Front, Event);
    size_t unused = Files::Unused().size();
    Files::HoldNames(Front, true);
    works->RunRecord(Front, Event);
    bool naming = WaitFor([&] { return Files::Asked(Front, Event) > asked; }, testsupport::HangBound(60000));
    works->StopRecord(Front);
    OnEngine([] {});
    Files::HoldNames(Front, false);
    ASSERT_TRUE(naming);
    ASSERT_TRUE(Idle(Event));
    std::vector<BmUnusedName> reports = Files::Unused();
    ASSERT_EQ(reports.size(), unused + 1);
    std::string file = Files::Named(Front, Event).back();
    EXPECT_EQ(reports.back().camera, Front);
    EXPECT_EQ(reports.back().type, Event);
    EXPECT_EQ(reports.back().path, file);
    EXPECT_EQ(testsupport::ReadFile(file).find_first_not_of('\0'), std::string::npos) << "written to";
}

// Pipelines held by a card that never answers are stopped once each, side
// by side and off the engine thread: the cameras' stop asked right after
// runs within the program's wait for it, however many are held. Once the
// card answers, they go down.
TEST(Recording, StuckPipelinesAreStoppedOnceAndHoldNoCameraStop)
{
    BmWorks* works = Works();
    Files::Use("/tmp/hungstop");
    for (CameraPosition camera : {Front, Rear})
        works->RunRecord(camera, Normal);
    for (CameraPosition camera : {Front, Rear}) {
        BmMux& mux = works->bmMux[camera];
        ASSERT_TRUE(Fed(mux, Normal, StartOf(mux, Normal), 2));
        HangCard(mux, Normal);
    }
    int gone = gHungPipelinesGone;
    ASSERT_TRUE(WaitFor([] { return gWritesHeld == 2; }, testsupport::HangBound(60000)));

    testing::internal::CaptureStdout();
    // A teardown timer that falls due while the recordings are stopped: the
    // file's end asked just before, its file taken for closed.
    OnEngine([works] {
        for (BmMux& mux : works->bmMux) {
            mux.PauseRecord(Normal);
            mux.Recording(Normal)->mFileClosed = true;
            mux.StopRecord();
        }
    });
    bool stopped = works->StopCameras(2000);
    bool idle = Idle(Normal);
    std::string out = testsupport::CapturedStdout();
    gCardAnswers = true;
    EXPECT_TRUE(stopped) << "the cameras' stop waited for the stuck pipelines";
    EXPECT_TRUE(idle);
    for (const char* pipeline : {"Front_Normal", "Rear_Normal"}) {
        EXPECT_EQ(testsupport::Count(out, std::string(pipeline) + ": the pipeline did not stop"), 1u)
            << pipeline << "\n" << out;
    }
    EXPECT_TRUE(WaitFor([&] { return gHungPipelinesGone == gone + 2; }, testsupport::HangBound(60000))) << "a stuck pipeline never went down";
    // The cameras again, for what runs after.
    for (CameraPosition camera : {Front, Rear})
        ASSERT_EQ(works->Start(camera), 0);
    OnEngine([works] {
        for (BmMux& mux : works->bmMux)
            mux.mVideo.RunVideoEnc();
    });
}

// A parking pipeline that a card that never answers keeps from stopping
// holds its whole file in memory and its threads: it fails as a stalled
// recording does, and is the last of its type until the card answers, each
// start asked meanwhile refused and reported, so that what the card holds
// has a ceiling however often someone walks past. Once the card answers,
// parking recordings go on.
TEST(Recording, APipelineTheCardHoldsIsTheLastOfItsTypeUntilItAnswers)
{
    BmWorks* works = Works();
    Files::Use("/tmp/heldparking");
    BmMux& mux = works->bmMux[Front];
    works->RunRecord(Front, Parking);
    ASSERT_TRUE(Fed(mux, Parking, StartOf(mux, Parking), 1));
    size_t errors = Files::Errors().size();
    int gone = gHungPipelinesGone;
    HangCard(mux, Parking);
    ASSERT_TRUE(WaitFor([] { return gWritesHeld == 1; }, testsupport::HangBound(60000))) << kFault << "the card held no write";
    OnEngine([&] { mux.StopRecord(); });
    bool reported = WaitFor([&] { return Files::Errors().size() > errors; }, testsupport::HangBound(30000));
    size_t asked = Files::Asked(Front, Parking);
    const int motions = 3;
    for (int i = 0; i < motions; i++) {
        works->RunRecord(Front, Parking);
        OnEngine([&] { EXPECT_EQ(mux.Recording(Parking), nullptr) << kFault << "a second pipeline started"; });
    }
    size_t askedAfter = Files::Asked(Front, Parking);
    std::vector<BmErrorReport> reports = Files::Errors();
    // The program hears ahead that a start of the type is refused, of it only.
    bool refusedAhead = !works->CanRunRecord(Parking);
    bool othersTaken = works->CanRunRecord(Normal) && works->CanRunRecord(Event);
    gCardAnswers = true;
    EXPECT_TRUE(refusedAhead) << kFault;
    EXPECT_TRUE(othersTaken) << kFault;
    ASSERT_TRUE(reported) << kFault << "the pipeline let go was not reported";
    EXPECT_EQ(askedAfter, asked) << kFault;
    ASSERT_EQ(reports.size(), errors + 1 + motions) << kFault;
    for (size_t i = errors; i < reports.size(); i++) {
        EXPECT_EQ(reports[i].camera, Front) << kFault;
        EXPECT_EQ(reports[i].type, Parking) << kFault;
        EXPECT_EQ(reports[i].code, FileWriteFailed) << kFault << reports[i].message;
    }
    ASSERT_TRUE(WaitFor([&] { return gHungPipelinesGone > gone; }, testsupport::HangBound(60000))) << kFault << "the held pipeline never went down";
    EXPECT_TRUE(WaitFor([&] { return works->CanRunRecord(Parking); }, testsupport::HangBound(5000))) << kFault;
    uint64_t askedUsec = BmClock::Inst()->Usec();
    works->RunRecord(Front, Parking);
    ASSERT_TRUE(Fed(mux, Parking, FirstFed(mux, Parking, askedUsec), 2)) << kFault;
    works->PauseRecord(Front, Parking);
    ASSERT_TRUE(Idle(Parking));
    ExpectRecordingFile(Files::Named(Front, Parking).back(), mux.GetEventRecordFileSize());
    EXPECT_EQ(Files::Errors().size(), reports.size()) << kFault;
}

TEST(Recording, NormalOfBothCamerasSplitsTogetherBesideManualAndParking)
{
    BmWorks* works = Works();
    Files::Use("/tmp/normal");
    for (CameraPosition camera : {Front, Rear})
        works->RunRecord(camera, Normal);
    ASSERT_TRUE(Fed(works->bmMux[Front], Normal, StartOf(works->bmMux[Front], Normal), 5));
    for (RecordType type : {Manual, Parking}) {
        for (CameraPosition camera : {Front, Rear})
            works->RunRecord(camera, type);
        ASSERT_TRUE(Idle(type));
    }
    // Into the second file of both cameras.
    ASSERT_TRUE(WaitFor([] { return Files::Named(Front, Normal).size() == 2 && Files::Named(Rear, Normal).size() == 2; },
                        180000))
        << kFault << "no split within a hang's bound";
    ASSERT_TRUE(Fed(works->bmMux[Front], Normal, LastFed(works->bmMux[Front], Normal), 2));
    for (CameraPosition camera : {Front, Rear})
        works->PauseRecord(camera, Normal);
    ASSERT_TRUE(Idle(Normal));

    std::vector<std::string> front = Files::Named(Front, Normal);
    std::vector<std::string> rear = Files::Named(Rear, Normal);
    ASSERT_EQ(front.size(), 2u) << kFault;
    ASSERT_EQ(rear.size(), 2u) << kFault;
    double firstFront = DurationSec(front[0], "v:0");
    EXPECT_NEAR(firstFront, 60, 1.0);
    // The rear file ends at its first key frame after the front's split: within a GOP and the hand-over.
    EXPECT_NEAR(DurationSec(rear[0], "v:0"), firstFront, 2.0) << "the rear file follows the front's split";
    for (CameraPosition camera : {Front, Rear}) {
        for (const std::string& file : Files::Named(camera, Normal))
            ExpectRecordingFile(file, works->bmMux[camera].GetRecordFileSize());
        for (RecordType type : {Manual, Parking}) {
            std::vector<std::string> files = Files::Named(camera, type);
            ASSERT_EQ(files.size(), 1u) << kFault;
            ExpectRecordingFile(files[0], works->bmMux[camera].GetEventRecordFileSize());
            EXPECT_NEAR(DurationSec(files[0], "v:0"), kEventSec, 1.0);
        }
    }
}

// The front's split reaches the rear late on a slowed engine, maybe before
// the rear has heard of a split of its own: the rear splits only a file that
// neither began a moment ago nor ends by its own length at about that point.
TEST(RecordingText, TheOtherCamerasSplitCutsOnlyAFileWellUnderWay)
{
    constexpr GstClockTime s = GST_SECOND;
    struct Case {
        const char* file;
        GstClockTime begin, lastKey;
        bool cuts;
    } cases[] = {{"not yet begun", 0, 30 * s, false},
                 {"began at its own split 2 s back", 100 * s, 102 * s, false},
                 {"began 11 s back", 100 * s, 111 * s, true},
                 {"half way", 100 * s, 130 * s, true},
                 {"its length ends it at the next key unit", 100 * s, 164 * s + s / 2, false},
                 {"its length ended it at the key unit fed last", 100 * s, 165 * s, false},
                 {"a GOP short of the unit its length ends it at", 100 * s, 163 * s + s / 2, true}};
    for (const Case& c : cases)
        EXPECT_EQ(BmMux::SyncSplitCuts(c.begin, c.lastKey, s, 65), c.cuts) << c.file;
}

// Whatever the rear's clock of its own last split says (its post not yet
// heard), a file that began a moment ago is not cut; one under way is.
TEST(Recording, TheOtherCamerasSplitHeardLateCutsNoFileJustBegun)
{
    BmWorks* works = Works();
    Files::Use("/tmp/latesplit");
    BmMux& rear = works->bmMux[Rear];
    works->RunRecord(Rear, Normal);
    // Far enough into the stream to have begun 12 s back.
    ASSERT_TRUE(Fed(rear, Normal, 0, 13));
    struct Case {
        const char* file;
        double begunSecAgo;
        bool splits;
    } cases[] = {{"began at its own split 2 s back", 2, false}, {"under way", 12, true}};
    for (const Case& c : cases) {
        size_t named = Files::Named(Rear, Normal).size();
        OnEngine([&] {
            BmRecording* normal = rear.Recording(Normal);
            normal->mFileBeginPts = normal->mLastKeyFedPts - static_cast<GstClockTime>(c.begunSecAgo * GST_SECOND);
            rear.mNormalSplitTime = 0;
            rear.SplitNowForSync();
        });
        ASSERT_TRUE(Fed(rear, Normal, LastFed(rear, Normal), 3));
        EXPECT_EQ(Files::Named(Rear, Normal).size(), named + (c.splits ? 1 : 0)) << kFault << c.file;
    }
    works->PauseRecord(Rear, Normal);
    ASSERT_TRUE(Idle(Normal));
}

// A pause while the recording still waits for its key frame ends it; a start
// while the last pipeline is being torn down begins once that is gone.
TEST(Recording, PauseWhileStartingAndStartWhileEndingAreCarriedOut)
{
    BmWorks* works = Works();
    Files::Use("/tmp/quick");
    BmMux& mux = works->bmMux[Front];
    OnEngine([&] {
        mux.RunRecord(Normal);
        EXPECT_EQ(mux.mRecordState[Normal].load(), BmMux::RunTry) << kFault;
        mux.PauseRecord(Normal);
    });
    ASSERT_TRUE(Idle(Normal));

    works->RunRecord(Front, Normal);
    ASSERT_TRUE(Fed(mux, Normal, StartOf(mux, Normal), 3));
    uint64_t askedUsec = BmClock::Inst()->Usec();
    OnEngine([&] {
        mux.PauseRecord(Normal);
        mux.RunRecord(Normal);
        EXPECT_FALSE(mux.IsRunRecord(Normal)) << kFault << "waits for the teardown";
    });
    ASSERT_TRUE(WaitFor([&] { return mux.IsRunRecord(Normal); }, testsupport::HangBound(60000))) << kFault << "never started again";
    ASSERT_TRUE(Fed(mux, Normal, FirstFed(mux, Normal, askedUsec), 3));
    works->PauseRecord(Front, Normal);
    ASSERT_TRUE(Idle(Normal));
    std::vector<std::string> files = Files::Named(Front, Normal);
    ASSERT_EQ(files.size(), 3u) << kFault;
    for (size_t i = 1; i < files.size(); i++) {
        ExpectRecordingFile(files[i], mux.GetRecordFileSize());
        EXPECT_NEAR(DurationSec(files[i], "v:0"), 3, 1.0);
    }
}

// A slow card holds the close of the type's last file, so that a start asked
// meanwhile waits seconds for that pipeline to go. It begins all the same
// with the key unit it would have begun with when asked: what the camera
// took meanwhile is in its file. Asked again while it waits, it still
// begins where it was first asked.
TEST(Recording, AStartThatWaitsForTheLastPipelineBeginsWhereItWasAsked)
{
    BmWorks* works = Works();
    Files::Use("/tmp/waited");
    BmMux& mux = works->bmMux[Front];
    works->RunRecord(Front, Normal);
    ASSERT_TRUE(Fed(mux, Normal, StartOf(mux, Normal), 2));
    gFileEndHoldMs = 4000;
    int held = gFileEndsHeld;
    HoldNextFileEnd(mux, Normal);
    uint64_t askedUsec = BmClock::Inst()->Usec();
    GstClockTime askedKey = 0;
    OnEngine([&] {
        mux.PauseRecord(Normal);
        askedKey = StartKeyNow(mux, Normal);
        mux.RunRecord(Normal);
        EXPECT_FALSE(mux.IsRunRecord(Normal)) << kFault << "waits for the teardown";
    });
    SleepSeconds(2);
    works->RunRecord(Front, Normal);
    GstClockTime first = FirstFed(mux, Normal, askedUsec);
    EXPECT_GT(gFileEndsHeld, held) << kFault << "the last file's close was not held";
    EXPECT_EQ(first, askedKey) << kFault << "began " << (static_cast<double>(first) - askedKey) / 1e9
                               << " s after the key unit newest when asked";
    ASSERT_TRUE(Fed(mux, Normal, first, 2));
    works->PauseRecord(Front, Normal);
    ASSERT_TRUE(Idle(Normal));
    gFileEndHoldMs = 0;
    std::vector<std::string> files = Files::Named(Front, Normal);
    ASSERT_EQ(files.size(), 2u) << kFault;
    ExpectRecordingFile(files.back(), mux.GetRecordFileSize());
}

// The engine is held up longer than any recording reaches back: the frames
// it takes after that are stamped late until its clock check catches up, so
// the pre-record buffer's newest key units are older than they seem. A
// recording asked for then refuses them: it begins with the first key unit
// within its own reach back from when it was asked, never an older one.
TEST(Recording, ARecordingAskedWhileTheFeedLagsStartsWithinItsReachBack)
{
    BmWorks* works = Works();
    Files::Use("/tmp/lag");
    BmMux& mux = works->bmMux[Front];
    for (RecordType type : {Normal, Event}) {
        SCOPED_TRACE(BmWorks::RecordTypeName[type]);
        GstClockTime partsStart = 0;
        uint64_t askedUsec = 0;
        OnEngine([&] {
            g_usleep(static_cast<gulong>(mux.StartWindowUsec(Event) + 3000000));
            mux.RunRecord(type);
            askedUsec = mux.Recording(type)->mRunRecordUsec;
        });
        partsStart = StartOf(mux, type);
        GstClockTime first = FirstFed(mux, type, askedUsec);
        uint64_t reachUsec = askedUsec - mux.StartWindowUsec(type);
        ASSERT_LT(partsStart / 1000, reachUsec) << kFault << "the feed did not lag";
        EXPECT_GE(first / 1000, reachUsec) << kFault << "a frame older than the recording reaches back";
        // The first key unit within reach: no key unit between the first unit
        // within reach and the file's first, which is within a GOP of it.
        std::vector<BufferedUnit> units;
        OnEngine([&] { units = Units(mux.mVideo.mVideoBuffer); });
        auto within = std::find_if(units.begin(), units.end(), [&](const BufferedUnit& u) {
            return u.nal.pts >= reachUsec && u.bufferTimeUsec > askedUsec;
        });
        ASSERT_NE(within, units.end()) << kFault;
        for (auto unit = within; unit != units.end() && unit->nal.pts * 1000 < first; ++unit)
            EXPECT_NE(unit->nal.keyFrame, 1) << kFault << "a key unit within reach at " << unit->nal.pts;
        EXPECT_LE(first / 1000 - within->nal.pts, 1000000u) << kFault;
        ASSERT_TRUE(Fed(mux, type, first, 2));
        works->PauseRecord(Front, type);
        ASSERT_TRUE(Idle(type));
        ExpectRecordingFile(Files::Named(Front, type).back(),
                            type == Normal ? mux.GetRecordFileSize() : mux.GetEventRecordFileSize());
    }
}

TEST(Recording, FileErrorsReachTheErrorCallback)
{
    BmWorks* works = Works();
    Files::Use("/tmp/errors");
    struct Case {
        RecordType type;
        const char* name;
        long long size;
        BmError expected;
    } cases[] = {
        {Manual, "/tmp/no/such/folder/file.mp4", 0, FileOpenFailed},
        {Event, "", 300000, FileWriteFailed},
        {Parking, "/tmp/errors/missing.mp4", 0, NewFileCreated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Files::NameOverride(c.name);
        Files::SizeOverride(c.size);
        size_t before = Files::Errors().size();
        works->RunRecord(Front, c.type);
        ASSERT_TRUE(WaitFor([&] { return Files::Errors().size() > before; }, testsupport::HangBound(60000)));
        BmErrorReport report = Files::Errors()[before];
        EXPECT_EQ(report.camera, Front);
        EXPECT_EQ(report.type, c.type);
        EXPECT_EQ(report.code, c.expected);
        EXPECT_FALSE(report.message.empty());
        works->PauseRecord(Front, c.type);
        ASSERT_TRUE(Idle(c.type));
    }
    Files::NameOverride("");
    Files::SizeOverride(0);

    // Without a file-name callback nothing is written, not into the working folder.
    BmMux& mux = works->bmMux[Front];
    char* name = nullptr;
    OnEngine([&] {
        BmMux::FilenameFunction callback = mux.FilenameCallback;
        mux.FilenameCallback = nullptr;
        BmRecording recording(&mux, Manual, 0);
        name = mux.NewFilename(recording, 0);
        mux.FilenameCallback = callback;
    });
    EXPECT_STREQ(name, "/dev/null");
    g_free(name);
}

// Whether the muxer has finished the file and it is whole: its own boxes
// end before its slot does, under the cover.
bool FinishedAndWhole(const std::string& path)
{
    std::string walk = Shell("python3 " + std::string(std::getenv("DASHREC_SOURCE_DIR")) +
                             "/tests/integration/boxwalk.py -v " + path + " 2>&1; echo status $?");
    const std::string covered = " free\nstatus 0\n";
    return walk.size() > covered.size() && walk.compare(walk.size() - covered.size(), covered.size(), covered) == 0;
}

// The engine thread held, as a machine too busy to run it holds it: from
// when the hold is made until it goes, a hang's bound at most.
std::atomic<bool> gEngineHeld{false};
std::atomic<bool> gEngineHoldBegan{false};

struct EngineHold {
    EngineHold()
    {
        gEngineHeld = true;
        gEngineHoldBegan = false;
        BmPost([](gpointer) -> gboolean {
            gEngineHoldBegan = true;
            for (int ms = 0; gEngineHeld && ms < 30000; ms += 10)
                g_usleep(10000);
            return G_SOURCE_REMOVE;
        }, nullptr);
        EXPECT_TRUE(WaitFor([] { return gEngineHoldBegan.load(); }, testsupport::HangBound(60000))) << kFault << "the engine never ran";
    }
    ~EngineHold() { gEngineHeld = false; }
};

// The power-down sequence: the kept Event is ended by an emergency split and
// stays complete, its slot whole even where the engine thread does not run
// again before the power goes; the Normal recordings stop writing at once
// and are whole as they stand.
TEST(Recording, PowerDownKeepsTheEventComplete)
{
    BmWorks* works = Works();
    Files::Use("/tmp/powerdown");
    GstClockTime start[2] = {};
    for (RecordType type : {Normal, Event}) {
        for (CameraPosition camera : {Front, Rear}) {
            works->RunRecord(camera, type);
            start[camera] = StartOf(works->bmMux[camera], Event);
        }
    }
    for (CameraPosition camera : {Front, Rear})
        ASSERT_TRUE(Fed(works->bmMux[camera], Event, start[camera], kPreSec + 4.5));
    works->SetEmergency();
    for (CameraPosition camera : {Front, Rear})
        works->PauseRecord(camera, Normal);
    works->TrashEmergency(Normal);
    works->SetAutoStop(true);
    SleepSeconds(1.5);
    // The event files are closed only once the engine thread is held.
    gFileEndHoldMs = -1;
    for (CameraPosition camera : {Front, Rear})
        HoldNextFileEnd(works->bmMux[camera], Event);
    works->StopEmergency(Event);
    OnEngine([] {}); // the emergency split is under way
    {
        // The power goes before the engine thread runs again: the files are
        // finished and whole without it.
        EngineHold hold;
        gFileEndHoldMs = 0;
        for (CameraPosition camera : {Front, Rear}) {
            std::string file = Files::Named(camera, Event).at(0);
            EXPECT_TRUE(WaitFor([&] { return FinishedAndWhole(file); }, 20000)) << kFault << BoxWalk(file);
        }
    }
    for (CameraPosition camera : {Front, Rear}) {
        for (const std::string& file : Files::Named(camera, Normal)) {
            EXPECT_EQ(FileSize(file), works->bmMux[camera].GetRecordFileSize()) << kFault << file;
            EXPECT_EQ(BoxWalk(file), "") << kFault << file;
        }
        std::vector<std::string> files = Files::Named(camera, Event);
        ASSERT_EQ(files.size(), 1u) << kFault;
        SCOPED_TRACE(files[0]);
        EXPECT_EQ(FileSize(files[0]), works->bmMux[camera].GetEventRecordFileSize()) << kFault;
        EXPECT_EQ(BoxWalk(files[0]), "") << kFault;
        double duration = DurationSec(files[0], "v:0");
        EXPECT_GT(duration, kPreSec + 4) << kFault << "shorter than fed";
        EXPECT_LT(duration, kEventSec) << kFault << "not ended by the split";
        int decoded =
            std::atoi(Probe(files[0], "-count_frames -select_streams v:0 -show_entries stream=nb_read_frames").c_str());
        int indexed = std::atoi(Probe(files[0], "-select_streams v:0 -show_entries stream=nb_frames").c_str());
        EXPECT_EQ(decoded, indexed) << kFault << "every frame of the index decodes";
        // Within 2 frames; the thousandth is the printed duration's rounding
        // (8.866667 s is 266.00001 frames), no frame missed.
        EXPECT_NEAR(decoded, duration * 30, 2.001) << "a frame for every interval";
    }
}

// The power-down's final frames: the encoders re-send the last picture,
// each marked in its time stamp's low bits with the command, and stop; the
// kept recording holds every one of them.
void ExpectFinalFrames(bool keepEventOrParking, RecordType kept, int count, uint64_t mark)
{
    BmWorks* works = Works();
    Files::Use("/tmp/final");
    BmMux& mux = works->bmMux[Front];
    works->RunRecord(Front, kept);
    GstClockTime start = StartOf(mux, kept);
    ASSERT_TRUE(Fed(mux, kept, start, kPreSec + 1));
    works->SetAutoStop(keepEventOrParking);
    std::vector<BufferedUnit> marked;
    ASSERT_TRUE(WaitFor([&] {
        OnEngine([&] {
            marked.clear();
            for (const BufferedUnit& unit : Units(mux.mVideo.mVideoBuffer))
                if (unit.nal.pts % 4 != 0)
                    marked.push_back(unit);
        });
        return static_cast<int>(marked.size()) >= count && LastFed(mux, kept) >= marked.back().nal.pts * 1000;
    }, 60000))
        << kFault << "the final frames never all came, or were never all fed";
    SleepSeconds(0.5); // the encoder has stopped: no further frame comes
    OnEngine([&] {
        EXPECT_EQ(static_cast<int>(Units(mux.mVideo.mVideoBuffer, marked.back().bufferTimeUsec).size()), 0) << kFault;
    });
    ASSERT_EQ(static_cast<int>(marked.size()), count) << kFault;
    for (size_t i = 0; i < marked.size(); i++) {
        EXPECT_EQ(marked[i].nal.pts % 4, mark) << kFault << i;
        if (i > 0) {
            EXPECT_NEAR(static_cast<double>((marked[i].nal.pts & ~3ULL) - (marked[i - 1].nal.pts & ~3ULL)), 33333, 4)
                << kFault << "a capture interval apart: " << i;
        }
    }
    works->PauseRecord(Front, kept);
    ASSERT_TRUE(Idle(kept));
    std::vector<std::string> files = Files::Named(Front, kept);
    ASSERT_EQ(files.size(), 1u) << kFault;
    std::vector<double> pts = PacketSeconds(files[0], "v:0");
    ASSERT_FALSE(pts.empty()) << kFault;
    double first = pts.front();
    double finalFrom = (marked.front().nal.pts * 1000.0 - start) / 1e9 - 0.001;
    EXPECT_EQ(std::count_if(pts.begin(), pts.end(), [&](double t) { return t - first >= finalFrom; }), count)
        << kFault << "every final frame is in the file";
}

TEST(Recording, NormalKeptThroughPowerDownEndsWith61FinalFrames)
{
    ExpectFinalFrames(false, Normal, 61, 1);
}

TEST(Recording, EventKeptThroughPowerDownEndsWith31FinalFrames)
{
    ExpectFinalFrames(true, Event, 31, 2);
}

// After the emergency nothing starts, and file errors go unreported.
TEST(Recording, AfterTheEmergencyNothingStartsAndTheBusIsSilent)
{
    BmWorks* works = Works();
    Files::Use("/tmp/emergency");
    BmMux& mux = works->bmMux[Front];
    GstElement* sink = gst_element_factory_make("filesink", "filesink_Event_Front");
    GError* error = g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_WRITE, "no room");
    auto report = [&] {
        GstMessage* message = gst_message_new_error(GST_OBJECT(sink), error, "debug");
        OnEngine([&] { mux.ReportBusMessage(Event, message, true); });
        gst_message_unref(message);
    };
    size_t before = Files::Errors().size();
    report();
    ASSERT_EQ(Files::Errors().size(), before + 1);
    EXPECT_EQ(Files::Errors().back().code, FileWriteFailed);

    works->SetEmergency();
    report();
    EXPECT_EQ(Files::Errors().size(), before + 1) << "the bus is silent";
    int result = 0;
    OnEngine([&] { result = mux.RunRecord(Normal); });
    EXPECT_NE(result, 0);
    works->RunRecord(Rear, Event);
    OnEngine([] {});
    for (BmMux& m : works->bmMux) {
        EXPECT_FALSE(m.IsRunRecord());
        for (GstElement* pipeline : m.pGstPipeline)
            EXPECT_EQ(pipeline, nullptr);
    }
    g_error_free(error);
    gst_object_unref(sink);
}

// The power-down stops the file sinks from its own thread while the engine
// thread starts pipelines and takes them down: it reaches the sinks of the
// pipelines that record, and nothing of one being let go or freed.
TEST(Recording, ThePowerDownStopsFileSinksBesideTeardowns)
{
    BmWorks* works = Works();
    Files::Use("/tmp/trashrace");
    std::atomic<bool> racing{true};
    testing::internal::CaptureStdout();
    std::thread powerDown([&] {
        while (racing) {
            works->TrashEmergency(Manual);
            g_usleep(100);
        }
    });
    for (int round = 0; round < 6; round++) {
        OnEngine([works] {
            for (BmMux& mux : works->bmMux)
                mux.RunRecord(Manual);
        });
        SleepSeconds(0.4 * (round % 3));
        OnEngine([works, round] {
            for (BmMux& mux : works->bmMux) {
                if (round % 2 == 0)
                    mux.StopRecord();
                else
                    mux.PauseRecord(Manual);
            }
        });
        if (!Idle(Manual))
            break;
    }
    racing = false;
    powerDown.join();
    std::string out = testsupport::CapturedStdout();
    EXPECT_GT(testsupport::Count(out, "StopFileSink()... Manual_"), 0u) << "no recording's sink was stopped";
}

// A rate change while recording: the next file is recorded at the new rate.
TEST(Recording, RateChangeWhileRecordingGivesTheNextFileTheNewRate)
{
    BmWorks* works = Works();
    Files::Use("/tmp/rate");
    BmMux& mux = works->bmMux[Rear];
    works->RunRecord(Rear, Normal);
    ASSERT_TRUE(Fed(mux, Normal, StartOf(mux, Normal), 1));
    works->SetFpsRear(F16);
    OnEngine([] {});
    // Beyond the pre-record time at the new rate.
    ASSERT_TRUE(Fed(mux, Normal, LastFed(mux, Normal), kPreSec + 1));
    works->RunRecord(Rear, Manual);
    ASSERT_TRUE(Idle(Manual));
    works->PauseRecord(Rear, Normal);
    ASSERT_TRUE(Idle(Normal));
    std::vector<std::string> files = Files::Named(Rear, Manual);
    ASSERT_EQ(files.size(), 1u) << kFault;
    EXPECT_EQ(FileSize(files[0]), mux.GetEventRecordFileSize()) << kFault;
    std::string rate = Probe(files[0], "-select_streams v:0 -show_entries stream=avg_frame_rate");
    int num = 0, den = 1;
    ASSERT_EQ(sscanf(rate.c_str(), "%d/%d", &num, &den), 2) << kFault << rate;
    EXPECT_NEAR(static_cast<double>(num) / den, 16, 1.5) << rate;
    EXPECT_NEAR(DurationSec(files[0], "v:0"), kEventSec, 1.0);
}

// The video the engine has fed into the type's pipeline: the time from the
// first unit pushed to the last, 0 before the first.
struct FedVideo {
    uint64_t firstPts = 0;
    uint64_t lastPts = 0;
    uint64_t Usec() const { return lastPts - firstPts; }
};

// Killed in the middle of a recording, the file still plays up to shortly
// before the kill, with the subtitle entry of every second it holds. The
// muxer only gets a GOP once splitmuxsink has all of it on every track, and
// the subtitle track can say it has come that far only for whole seconds
// over, as a second's entry is made once that second is over; the header is
// rewritten as soon as the muxer has taken the GOP. So what is lost is the
// GOP being gathered (1 s), the wait for the next whole second (under 1 s)
// and the few frames in flight: 2 s at most. The recorder stops itself
// (SIGSTOP) on the engine thread right after it has fed a chosen amount of
// video, so the kill comes at a known point of the feed however loaded the
// machine is.
TEST(Recording, KilledRecordingPlaysUpToShortlyBeforeTheKill)
{
    if (const char* stopAt = std::getenv("RECORDING_STOP_AT_USEC")) {
        BmWorks* works = Works();
        Files::Use("/tmp/killed");
        BmMux& mux = works->bmMux[Front];
        static FedVideo fed;
        static uint64_t target = std::strtoull(stopAt, nullptr, 10);
        static BmMux* watched = &mux;
        works->RunRecord(Front, Normal);
        // Runs between the feed's turns on the engine thread: no unit is
        // pushed between the look and the stop.
        OnEngine([] {
            g_idle_add(
                [](gpointer) -> gboolean {
                    BmMux& m = *watched;
                    if (m.mRecordState[Normal] != BmMux::Run)
                        return G_SOURCE_CONTINUE;
                    uint64_t position = m.mBufferTimeVideo[Normal] - 1;
                    Nal last;
                    if (m.mVideo.mVideoBuffer.GetOld(position, last) != 0)
                        return G_SOURCE_CONTINUE;
                    if (fed.firstPts == 0)
                        fed.firstPts = last.pts;
                    fed.lastPts = last.pts;
                    if (fed.Usec() < target)
                        return G_SOURCE_CONTINUE;
                    printf("FED %llu\n", static_cast<unsigned long long>(fed.Usec()));
                    fflush(stdout);
                    raise(SIGSTOP);
                    return G_SOURCE_REMOVE;
                },
                nullptr);
        });
        SleepSeconds(120);
        return;
    }
    // Just before a key unit, where the most waits unmuxed, and at other points of the GOP.
    for (uint64_t stopAt : {7966000ull, 9500000ull}) {
        SCOPED_TRACE(stopAt);
        std::string command = "RECORDING_STOP_AT_USEC=" + std::to_string(stopAt) + " exec /proc/" +
                              std::to_string(getpid()) +
                              "/exe --gtest_filter=Recording.KilledRecordingPlaysUpToShortlyBeforeTheKill";
        FILE* child = popen((command + " & echo $!; wait").c_str(), "r");
        ASSERT_NE(child, nullptr) << kFault;
        int pid = 0;
        ASSERT_EQ(fscanf(child, "%d", &pid), 1) << kFault;
        char line[4096];
        unsigned long long fedUsec = 0;
        while (fgets(line, sizeof(line), child) != nullptr && sscanf(line, "FED %llu", &fedUsec) != 1) {
        }
        kill(pid, SIGKILL);
        pclose(child);
        ASSERT_GE(fedUsec, stopAt) << kFault << "the recorder fed its video";
        std::string file = "/tmp/killed/Front_Normal_0.mp4";
        std::vector<double> pts = PacketSeconds(file, "v:0");
        ASSERT_FALSE(pts.empty()) << kFault;
        double first = pts.front();
        double last = pts.back();
        double fed = fedUsec / 1e6;
        printf("fed %.3f s, file plays to %.3f s: %.3f s lost\n", fed, last - first, fed - (last - first));
        EXPECT_GE(last - first, fed - 2.2) << "fed " << fed << " s";
        std::vector<int> seconds = SubtitleSeconds(file);
        ASSERT_FALSE(seconds.empty()) << kFault << SubtitleText(file);
        for (size_t i = 1; i < seconds.size(); i++)
            EXPECT_EQ(seconds[i], seconds[i - 1] + 1)
                << (seconds[i] > seconds[i - 1] ? "" : kFault)
                << (seconds[i] == seconds[i - 1] ? "an entry is repeated" : "an entry is missing");
        EXPECT_GE(static_cast<double>(seconds.size()), last - first - 2) << "the entries reach the video's end";
        // Every sample the header holds lasts, the last text one too.
        for (const char* stream : {"v:0", "a:0", "s:0"}) {
            std::vector<double> each = PacketDurations(file, stream);
            EXPECT_EQ(std::count_if(each.begin(), each.end(), [](double d) { return !(d > 0); }), 0)
                << kFault << stream << ": " << ::testing::PrintToString(each) << "\n" << SubtitleText(file);
        }
        EXPECT_EQ(FileSize(file), 26LL * 1048576) << kFault << "the front camera's 720p30 file";
        EXPECT_TRUE(BmBoxes::HoldsRecording(file.c_str())) << kFault << "the player refuses what the kill left";
        std::remove(file.c_str());
    }
}

// Every header the muxer writes, as a card pulled right after it leaves the
// file: what was written up to then, copied once the header's rewrite is on
// the card and the sink goes back to the file's end. Watched on the sink's
// streaming thread.
class HeaderCopies {
public:
    HeaderCopies(GstElement* muxbin, std::string dir) : mDir(std::move(dir))
    {
        g_object_get(muxbin, "sink", &mSink, nullptr);
        BmHandOver(this);
        GstPad* pad = gst_element_get_static_pad(mSink, "sink");
        gst_pad_add_probe(pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                          Watch, this, nullptr);
        gst_object_unref(pad);
    }

    ~HeaderCopies()
    {
        for (const std::string& copy : Copies())
            std::remove(copy.c_str());
        gst_object_unref(mSink);
    }

    std::vector<std::string> Copies()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mCopies;
    }

private:
    static GstPadProbeReturn Watch(GstPad*, GstPadProbeInfo* info, gpointer data)
    {
        BmTakeOver(data);
        static_cast<HeaderCopies*>(data)->Seen(info);
        return GST_PAD_PROBE_OK;
    }

    void Seen(GstPadProbeInfo* info)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
            mPosition += gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info));
            mEnd = std::max(mEnd, mPosition);
            return;
        }
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(event) != GST_EVENT_SEGMENT)
            return;
        const GstSegment* segment = nullptr;
        gst_event_parse_segment(event, &segment);
        if (segment->format != GST_FORMAT_BYTES)
            return;
        if (segment->start < mEnd)
            mRewriting = true;
        else if (mRewriting)
            Copy();
        mPosition = segment->start;
    }

    void Copy()
    {
        mRewriting = false;
        gchar* location = nullptr;
        g_object_get(mSink, "location", &location, nullptr);
        std::string copy = mDir + "/header" + std::to_string(mCopies.size()) + ".mp4";
        int from = open(location, O_RDONLY);
        int to = open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        g_free(location);
        if (from >= 0 && to >= 0) {
            std::vector<char> bytes(mEnd);
            if (pread(from, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()) &&
                write(to, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()))
                mCopies.push_back(copy);
        }
        if (from >= 0)
            close(from);
        if (to >= 0)
            close(to);
    }

    std::string mDir;
    GstElement* mSink = nullptr;
    std::mutex mMutex;
    guint64 mPosition = 0;
    guint64 mEnd = 0;
    bool mRewriting = false;
    std::vector<std::string> mCopies;
};

// A card pulled at any moment keeps the header last written: the sound and
// the text it covers end with its pictures, within a frame interval. Also
// where a GOP lasts longer than the muxer's period of rewrites, the cameras
// held up, and while the muxer takes the last GOP as the file ends.
TEST(Recording, NoHeaderHoldsSoundOrTextPastItsPictures)
{
    BmWorks* works = Works();
    Files::Use("/tmp/headers");
    BmMux& mux = works->bmMux[Front];
    for (RecordType type : {Normal, Event}) {
        SCOPED_TRACE(BmWorks::RecordTypeName[type]);
        std::unique_ptr<HeaderCopies> headers;
        // Watched from before the first byte: the feed runs on the engine thread.
        OnEngine([&] {
            mux.RunRecord(type);
            headers = std::make_unique<HeaderCopies>(mux.pGstMuxbin[type], "/tmp/headers");
        });
        // Held up in the middle of a GOP: the key units come every second.
        ASSERT_TRUE(Fed(mux, type, StartOf(mux, type), kPreSec + 1.5));
        soc::DelayCaptures(std::chrono::milliseconds(2500));
        if (type == Normal) {
            ASSERT_TRUE(Fed(mux, type, LastFed(mux, type), 3.5));
            // Ended while the cameras are held up again, in the middle of a GOP.
            soc::DelayCaptures(std::chrono::milliseconds(1500));
            SleepSeconds(0.5);
            works->PauseRecord(Front, type);
        }
        ASSERT_TRUE(Idle(type));
        std::vector<std::string> copies = headers->Copies();
        EXPECT_GE(copies.size(), 3u) << kFault << "headers written";
        // The finished file's header too.
        copies.push_back(Files::Named(Front, type).back());
        for (const std::string& copy : copies) {
            const ProbedFile probed(copy);
            auto end = [&probed](const char* stream) { return probed.StartSec(stream) + probed.DurationSec(stream); };
            double pictures = end("v:0") + 1.0 / 30 + 0.001;
            EXPECT_LE(end("a:0"), pictures) << kFault << "sound past the pictures in the header of " << copy;
            EXPECT_LE(end("s:0"), pictures) << kFault << "text past the pictures in the header of " << copy;
        }
    }
}

} // namespace
