// Both cameras in encode mode for 35 s, with replayed encoding: each
// pre-record buffer holds the last 30 s, a key unit every GOP, at the bitrate
// of the rule; a rate change to 16 fps sends 32 of every 55 frames.

#include "EngineRun.h"

#include <gtest/gtest.h>

#include <cmath>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

using testsupport::kFault;

struct Camera {
    CameraPosition position;
    VideoSize size;
    int width;
    int height;
    const char* name;
};

const Camera kCameras[] = {
    {Front, WQHD, 2560, 1440, "front"},
    {Rear, FHD, 1920, 1080, "rear"},
};

void ExpectKeyEveryGop(const std::vector<BufferedUnit>& units, size_t gop, const char* name)
{
    size_t first = 0;
    while (first < units.size() && units[first].nal.keyFrame != 1)
        first++;
    ASSERT_LT(first, gop) << kFault << name;
    for (size_t i = first; i < units.size(); i++)
        EXPECT_EQ(units[i].nal.keyFrame == 1, (i - first) % gop == 0) << kFault << name << " unit " << i;
}

int SentByTable(const BmFrameTable& table, int frames)
{
    int sent = 0;
    for (int i = 0; i < frames; i++)
        sent += table.entries[i % table.length];
    return sent;
}

TEST(Recording, BothCamerasFillTheirPreRecordBuffers)
{
    UseReplayEncoding();
    BmWorks* works = Engine();
    for (const Camera& c : kCameras) {
        works->SetCongigBeforeStart(c.position, c.size);
        ASSERT_EQ(works->Start(c.position), 0) << kFault << c.name;
    }
    OnEngine([&] {
        for (BmMux& mux : works->bmMux)
            mux.mVideo.RunVideoEnc();
    });
    for (const Camera& c : kCameras) {
        BmVideoBuffer& buffer = works->bmMux[c.position].mVideo.mVideoBuffer;
        ASSERT_TRUE(WaitFor([&] { return buffer.GetLastBufferTime() != 0; }, testsupport::HangBound(120000))) << kFault << c.name;
    }
    // Past the 30 s a buffer keeps, by more than its bound below allows: the oldest units must have gone.
    std::this_thread::sleep_for(std::chrono::seconds(35));
    std::vector<BufferedUnit> buffered[MaxCam];
    for (const Camera& c : kCameras) {
        BmVideo& video = works->bmMux[c.position].mVideo;
        video.mVideoBuffer.Report(c.name);
        EXPECT_GE(video.mVideoBuffer.GetTotalTimeSec(), 29) << c.name;
        buffered[c.position] = Units(video.mVideoBuffer);
    }

    // A rate change on the running rear encoder: 32 of every 55 frames, a key unit every 16.
    BmVideo& rear = works->bmMux[Rear].mVideo;
    works->SetFpsRear(F16);
    uint64_t changed = 0;
    OnEngine([&] { changed = BmClock::Inst()->Usec(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(5500));
    // Units lag the frames by what the encoder still holds (on a slow machine
    // it may first be preparing its new loop).
    int frames = 0;
    int expected = 0;
    std::vector<BufferedUnit> reduced;
    auto settled = [&] {
        OnEngine([&] {
            frames = rear.mEncodingFrameCount;
            reduced = Units(rear.mVideoBuffer, changed);
        });
        expected = SentByTable(rear.mEncodingFrameTable, frames);
        return std::abs(static_cast<int>(reduced.size()) - expected) <= 3;
    };
    EXPECT_TRUE(WaitFor(settled, testsupport::HangBound(60000))) << kFault << reduced.size() << " units for " << expected << " frames sent";
    EXPECT_GT(frames, 150);
    ExpectKeyEveryGop(reduced, 16, "rear at 16 fps");

    for (const Camera& c : kCameras) {
        const std::vector<BufferedUnit>& units = buffered[c.position];
        // A loaded machine may make the engine miss a few captured frames,
        // and age the buffer a little late.
        EXPECT_GE(units.size(), 30u * 27) << c.name;
        EXPECT_LE(units.size(), 30u * 32) << c.name;
        ExpectKeyEveryGop(units, 30, c.name);
        BmVideo probe;
        probe.mCameraPosition = c.position;
        probe.mFormat.width = c.width;
        probe.mFormat.height = c.height;
        double target = probe.CalcBitrate(27, 12000000);
        std::printf("%s: %zu units, %.2f Mbit/s against %.2f\n", c.name, units.size(), Bitrate(units) / 1e6,
                    target / 1e6);
        EXPECT_NEAR(Bitrate(units), target, 0.15 * target) << kFault << c.name;
        // One capture interval apart: no frame skipped. The cameras make
        // every frame and the replaying encoder takes each one sent, so a
        // skip is a frame the engine lost, kept from its capture ring longer
        // than the ring's 10 frames (333 ms) last. The bound is none: the
        // suite's load (two cores, a busy loop and another case beside) never
        // kept it away that long in any run, and before this test was
        // loosened it asked the same.
        for (size_t i = 1; i < units.size(); i++) {
            double intervals = static_cast<double>(units[i].nal.pts - units[i - 1].nal.pts) * 30 / 1e6;
            EXPECT_NEAR(intervals, 1, 0.001) << c.name << " unit " << i;
        }

        std::string stream = WriteRawStream(units, std::string(c.name) + "_replay.h265");
        EXPECT_EQ(Shell("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height "
                        "-of csv=p=0 " + stream),
                  "hevc," + std::to_string(c.width) + "," + std::to_string(c.height) + "\n")
            << kFault << c.name;
        Shell("ffmpeg -v error -y -i " + stream + " -frames:v 1 " + c.name + "_replay.png");
        std::string decoded = Shell("ffprobe -v error -threads 2 -count_frames -select_streams v:0 -show_entries "
                                    "stream=nb_read_frames -of csv=p=0 " + stream);
        size_t fromKey = 0;
        while (fromKey < units.size() && units[fromKey].nal.keyFrame != 1)
            fromKey++;
        EXPECT_EQ(std::atoi(decoded.c_str()), static_cast<int>(units.size() - fromKey)) << kFault << c.name;
    }
}

// Each turn of the engine loop outlasting three frame intervals (a loaded
// machine, a slow task beside): each turn the buffer still takes every unit
// the encoder made since the last, so the recordings fed from it keep up with
// the camera instead of falling ever further behind.
TEST(Recording, ThePreRecordBufferKeepsUpWithTheCameraWhenEachTurnOutlastsFrames)
{
    UseReplayEncoding();
    BmWorks* works = Engine();
    works->SetCongigBeforeStart(Front, WQHD);
    ASSERT_EQ(works->Start(Front), 0) << kFault;
    BmVideo& video = works->bmMux[Front].mVideo;
    OnEngine([&] { video.RunVideoEnc(); });
    ASSERT_TRUE(WaitFor([&] { return video.mVideoBuffer.GetLastBufferTime() != 0; }, testsupport::HangBound(120000))) << kFault;
    guint slow = 0;
    OnEngine([&] {
        slow = g_idle_add(
            [](gpointer) -> gboolean {
                g_usleep(100000);
                return G_SOURCE_CONTINUE;
            },
            nullptr);
    });
    std::this_thread::sleep_for(std::chrono::seconds(5));
    uint64_t now = 0;
    uint64_t newest = 0;
    OnEngine([&] {
        now = BmClock::Inst()->Usec();
        newest = Units(video.mVideoBuffer).back().nal.pts;
        g_source_remove(slow);
    });
    // Five seconds at a third of the camera's rate would leave over three behind.
    EXPECT_LT(now - newest, 1000000u) << "the newest buffered unit was captured " << (now - newest) / 1000 << " ms ago";
}

} // namespace
