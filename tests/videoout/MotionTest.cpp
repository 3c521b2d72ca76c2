// Motion detection: the reduced picture, which frames are analysed, how
// results are counted, and the host's detector on the synthetic cameras.

#include "bmworks/BmMod.h"
#include "bmworks/BmVideo.h"
#include "tests/bmworks/EngineRun.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <vector>

namespace {

// Wraps a frame description whose plane pointers point into its own pixels, with both strides
// equal to the width. Chroma is filled with 128 and luma comes from the given function. The object
// must stay where it was built, because info keeps pointers into pixels.
struct Frame {
    VIDEO_FRAME_INFO_S info{};
    std::vector<uint8_t> pixels;
    Frame(int w, int h, uint8_t (*luma)(int x, int y)) : pixels(static_cast<size_t>(w) * h * 3 / 2, 128)
    {
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++)
                pixels[static_cast<size_t>(y) * w + x] = luma(x, y);
        }
        VIDEO_FRAME_S& v = info.VFrame;
        v.mWidth = static_cast<uint32_t>(w);
        v.mHeight = static_cast<uint32_t>(h);
        v.mStride[0] = v.mStride[1] = v.mWidth;
        v.mpVirAddr[0] = pixels.data();
        v.mpVirAddr[1] = pixels.data() + static_cast<size_t>(w) * h;
    }
};

// Constant over 6×6 blocks, so sampling every sixth pixel reads one value per block. The cast
// wraps large sums into a byte.
uint8_t Pattern(int x, int y)
{
    return static_cast<uint8_t>((x / 6) * 7 + (y / 6) * 3);
}

// Runs the analysis steps that SendFrame scheduled.
int RunSteps()
{
    int steps = 0;
    // With FALSE the iteration does not block; it returns whether it dispatched anything, so the
    // loop ends once no scheduled step is left.
    while (g_main_context_iteration(nullptr, FALSE))
        steps++;
    return steps;
}

// A detector whose results are given in advance.
std::vector<int> gResults;
size_t gNext = 0;
// Hands out gResults in order and returns 0 once they run out.
int Scripted(unsigned char*, MOTDET*)
{
    return gNext < gResults.size() ? gResults[gNext++] : 0;
}

std::vector<std::pair<CameraPosition, int>> gCalls;
void Record(CameraPosition camera, int sensitivity)
{
    gCalls.emplace_back(camera, sensitivity);
}

TEST(Motion, EverySecondFrameIsSubSampledToThePicture)
{
    BmMod mod;
    mod.Init(Rear);
    ASSERT_TRUE(mod.mInited);
    Frame fhd(1920, 1080, Pattern);
    VIDEO_FRAME_INFO_S* out = nullptr;
    // Frame 0 is reduced with a step of 6: 1920/6 = 320 and 1080/6 = 180. The offsets hold the
    // last column and row indices, 319 and 179.
    mod.SendFrame(&fhd.info, &out);
    ASSERT_EQ(out, &mod.mVideoFrame);
    EXPECT_EQ(out->VFrame.mOffsetRight, 319);
    EXPECT_EQ(out->VFrame.mOffsetBottom, 179);
    const auto* luma = reinterpret_cast<const uint8_t*>(mod.pVirtualAddr[0]);
    for (int r = 0; r < 180; r++) {
        for (int c = 0; c < 320; c++)
            ASSERT_EQ(luma[r * 320 + c], Pattern(6 * c, 6 * r)) << r << "," << c;
    }
    EXPECT_EQ(static_cast<uint8_t>(mod.pVirtualAddr[1][100]), 128) << "grey chroma";
    // Only the reduced frame schedules an analysis step.
    EXPECT_EQ(RunSteps(), 1);

    Frame odd(1920, 1080, [](int, int) -> uint8_t { return 1; });
    mod.SendFrame(&odd.info, nullptr);
    EXPECT_EQ(luma[0], Pattern(0, 0)) << "frame 1 is only counted";
    EXPECT_EQ(RunSteps(), 0);

    // 2304 wide: a step of 8 fills 288 x 162; the rest keeps the last picture.
    Frame shd(2304, 1296, [](int, int) -> uint8_t { return 9; });
    mod.SendFrame(&shd.info, nullptr);
    // The step of 8 fills columns 0-287 and rows 0-161; pixels outside that area keep the earlier
    // pattern.
    EXPECT_EQ(luma[161 * 320 + 287], 9);
    EXPECT_EQ(luma[161 * 320 + 288], Pattern(6 * 288, 6 * 161));
    EXPECT_EQ(luma[162 * 320], Pattern(0, 6 * 162));
    EXPECT_EQ(RunSteps(), 1);
    // All three frames are counted, including the odd one that was not reduced.
    EXPECT_EQ(mod.mFrameCount, 3);
    mod.Uninit();
    EXPECT_FALSE(mod.mInited);
    // Once Uninit has run, a frame schedules nothing.
    mod.SendFrame(&fhd.info, nullptr);
    EXPECT_EQ(RunSteps(), 0) << "no picture after Uninit";
}

TEST(Motion, EverySecondMotionResultCallsBack)
{
    // Each case calls DtcaProcess once per scripted result. A callback comes on every second
    // counted result of 1, so {1,0,0,1} gives one call. In {1,4,2,3} the count stays at 1, so none
    // of 4, 2 or 3 adds to it.
    const struct {
        std::vector<int> results;
        size_t calls;
    } cases[] = {
        {{1, 0, 0, 1}, 1},
        {{1, 1, 1, 1}, 2},
        {{1, 4, 2, 3}, 0},
        {{0, 0, 0}, 0},
    };
    for (const auto& c : cases) {
        BmMod mod;
        mod.Init(Rear);
        mod.mSensitivity = 3;
        mod.SetCallback(Record);
        MOTDET scripted{};
        scripted.vpRun = Scripted;
        // The local scripted detector replaces the real one, and pDvar is set back to null before
        // mod goes out of scope.
        mod.pDvar = &scripted;
        gResults = c.results;
        gNext = 0;
        gCalls.clear();
        testing::internal::CaptureStdout();
        for (size_t i = 0; i < c.results.size(); i++)
            BmMod::DtcaProcess(&mod);
        std::string out = testsupport::CapturedStdout();
        // The first two results are printed to identify which case failed.
        EXPECT_EQ(gCalls.size(), c.calls) << c.results[0] << c.results[1];
        for (const auto& call : gCalls)
            EXPECT_EQ(call, std::make_pair(Rear, 3));
        if (c.results[1] == 4) {
            EXPECT_NE(out.find("BmMod: camera cover happen\n"), std::string::npos);
            EXPECT_NE(out.find("BmMod: ROI cover happen\n"), std::string::npos);
            EXPECT_EQ(mod.mResultCount, 1) << "cover does not count";
        }
        mod.pDvar = nullptr;
    }
}

TEST(Motion, StillSceneIsQuietAndCoveredCameraReported)
{
    BmMod mod;
    mod.Init(Front);
    mod.SetCallback(Record);
    // Before Start there is no detector, so DtcaProcess returns 0 and calls nothing.
    EXPECT_EQ(BmMod::DtcaProcess(&mod), 0) << "no detector yet: nothing";
    mod.Start();
    mod.Start(); // the first detector is freed (the sanitizer build would tell)
    ASSERT_NE(mod.pDvar, nullptr);
    gCalls.clear();
    Frame still(1280, 720, Pattern);
    // Twenty identical frames give no motion and so no callback.
    for (int i = 0; i < 20; i++) {
        mod.SendFrame(&still.info, nullptr);
        RunSteps();
    }
    EXPECT_TRUE(gCalls.empty());
    Frame black(1280, 720, [](int, int) -> uint8_t { return 0; });
    testing::internal::CaptureStdout();
    // An all-black frame yields result 4 and prints the cover message.
    mod.SendFrame(&black.info, nullptr);
    RunSteps();
    EXPECT_EQ(mod.mResult, 4);
    EXPECT_NE(testsupport::CapturedStdout().find("BmMod: camera cover happen"), std::string::npos);
}

// Parked, the detector pauses while a motion's recording runs. Whoever it
// saw has gone when it resumes: that is no motion, nor does a result counted
// before the pause make one of the next.
TEST(Motion, AResumedDetectorComparesWithTheSceneAsItIsThen)
{
    BmVideo video;
    BmMod& mod = video.mBmMod;
    mod.Init(Front);
    mod.SetCallback(Record);
    mod.Start();
    ASSERT_NE(mod.pDvar, nullptr);
    gCalls.clear();
    Frame empty(1280, 720, Pattern);
    Frame walker(1280, 720, [](int x, int y) -> uint8_t { return x < 640 ? 200 : Pattern(x, y); });
    auto show = [&mod](Frame& frame, int times) {
        // Sending mFrameStride frames per showing makes each picture reach the analysis `times`
        // times, whatever the stride is.
        for (int i = 0; i < times * mod.mFrameStride; i++) {
            mod.SendFrame(&frame.info, nullptr);
            RunSteps();
        }
    };
    video.RunMotionDetect();
    show(empty, 2);
    show(walker, 1);
    // Two empty showings followed by one walker count a single result; one result alone gives no
    // callback.
    ASSERT_EQ(mod.mResultCount, 1) << "the walker is one result";
    ASSERT_TRUE(gCalls.empty());
    // After the pause and resume, the detector compares with the scene as it then is, and the
    // earlier count does not pair with the next result.
    video.PauseMotionDetect();
    video.RunMotionDetect();
    show(empty, 5);
    EXPECT_TRUE(gCalls.empty()) << "a motion called on resuming to a still scene";
    // The walker's arrival and its leaving make two results, which together give exactly one
    // callback.
    show(walker, 1);
    show(empty, 1);
    EXPECT_EQ(gCalls.size(), 1u) << "a real motion after the resume";
}

// Atomic because the callback runs on the engine's thread while the test thread reads the count.
std::atomic<int> gEngineCalls{0};
void CountMotion(CameraPosition camera, int)
{
    if (camera == Front)
        gEngineCalls++;
}

// The synthetic road moves: the front camera's detector fires.
TEST(Motion, MovingSceneFiresTheCallbackOnTheEngine)
{
    setenv("DASHREC_SOC_VENC", "replay", 1);
    BmWorks* works = Engine();
    works->SetMotionDetectCallback(CountMotion);
    works->SetCongigBeforeStart(Front, HD);
    ASSERT_EQ(works->Start(Front), 0);
    works->SetModSensivity(4);
    works->RunMotionDetect();
    // Waits for two front callbacks, bounded at 20000.
    EXPECT_TRUE(WaitFor([] { return gEngineCalls >= 2; }, 20000));
    works->PauseMotionDetect();
    // The round trip to the engine lets the pause take effect before the test ends.
    OnEngine([] {});
}

} // namespace
