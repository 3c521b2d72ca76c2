// Time stamps of captured frames: on the grid of the capture's rate from the
// first frame's moment, whatever the moment the engine took each frame.

#include "bmworks/BmClock.h"
#include "bmworks/BmVideo.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kStart = 5000000;

// Stamps one frame a capture moment, counted as the engine counts them;
// 0 when the frame is not stamped.
std::vector<uint64_t> Stamp(BmVideo& video, const std::vector<uint64_t>& moments)
{
    std::vector<uint64_t> stamps;
    video.mEncodingFrameCount = 0;
    for (uint64_t moment : moments) {
        uint64_t pts = video.StampPts(moment);
        stamps.push_back(pts);
        if (pts != 0)
            video.mEncodingFrameCount++;
    }
    return stamps;
}

uint64_t GridPts(int fps, int slot)
{
    return (kStart + static_cast<uint64_t>(slot) * 1000000 / fps) & ~3ULL;
}

TEST(EncoderTimestamps, StepByTheCaptureInterval)
{
    for (int fps : {30, 27, 25, 60}) {
        BmVideo video;
        video.mCaptureFps = fps;
        std::vector<uint64_t> moments;
        for (int n = 0; n < 100; n++)
            moments.push_back(kStart + static_cast<uint64_t>(n * 1e6 / fps));
        std::vector<uint64_t> stamps = Stamp(video, moments);
        for (int n = 0; n < 100; n++)
            EXPECT_EQ(stamps[n], GridPts(fps, n)) << fps << " fps, frame " << n;
    }
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        count++;
    return count;
}

// The capture's jitter, frames the engine never took and a frame in a slot
// already taken: the stamps stay on the grid, gaps are whole intervals, and
// each frame left without a slot is logged.
TEST(EncoderTimestamps, StayOnTheGridWhateverTheCapturesDo)
{
    const struct {
        const char* what;
        std::vector<int64_t> offsetsUsec; // capture moments, from kStart
        std::vector<int> slots;           // -1: not stamped
    } cases[] = {
        {"jitter under half an interval", {0, 33333 + 16000, 66667 - 16000, 100000 + 9000}, {0, 1, 2, 3}},
        {"frames never taken", {0, 33333, 166667, 200000 + 12000}, {0, 1, 5, 6}},
        {"a camera a little fast", {0, 33333, 49000, 66667}, {0, 1, -1, 2}},
        {"a moment before the first", {0, -40000, 33333}, {0, -1, 1}},
    };
    for (const auto& c : cases) {
        BmVideo video;
        video.mCaptureFps = 30;
        std::vector<uint64_t> moments;
        for (int64_t offset : c.offsetsUsec)
            moments.push_back(static_cast<uint64_t>(static_cast<int64_t>(kStart) + offset));
        testing::internal::CaptureStdout();
        std::vector<uint64_t> stamps = Stamp(video, moments);
        std::string log = testsupport::CapturedStdout();
        for (size_t i = 0; i < stamps.size(); i++) {
            EXPECT_EQ(stamps[i], c.slots[i] < 0 ? 0 : GridPts(30, c.slots[i])) << c.what << ", frame " << i;
            if (c.slots[i] < 0) {
                EXPECT_EQ(Count(log, "Front frame captured at " + std::to_string(moments[i]) + " us has no slot"), 1u)
                    << c.what << ": " << log;
            }
        }
        EXPECT_EQ(Count(log, "has no slot"), static_cast<size_t>(std::count(c.slots.begin(), c.slots.end(), -1)))
            << c.what << ": " << log;
    }
}

TEST(EncoderTimestamps, FinalFramesTakeTheSlotsThatFollow)
{
    BmVideo video;
    video.mCaptureFps = 30;
    Stamp(video, {kStart, kStart + 33333, kStart + 66667});
    EXPECT_EQ(video.StampNextSlot(), GridPts(30, 3));
    EXPECT_EQ(video.StampNextSlot(), GridPts(30, 4));
}

// The platform stamps its captures on the monotonic clock, as the engine's
// clock runs.
TEST(EncoderTimestamps, MonotonicMomentsReadOnTheEngineClock)
{
    BmClock* clock = BmClock::Inst();
    uint64_t before = clock->Usec();
    uint64_t moment = clock->FromMonotonicUsec(static_cast<uint64_t>(g_get_monotonic_time()) - 250000);
    uint64_t after = clock->Usec();
    EXPECT_GE(moment + 250000, before);
    EXPECT_LE(moment + 250000, after);
}

} // namespace
