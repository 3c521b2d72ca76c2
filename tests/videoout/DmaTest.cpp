// The display's rotation buffers: layout of the display memory, the quarter
// turn of an NV21 frame, and the alternating pictures.

#include "bmworks/BmDma.h"
#include "bmworks/BmDsmBuffer.h"
#include "bmworks/BmSplice.h"
#include "tests/support/TestSupport.h"

#include <cstring>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Holds one NV21 frame in a single buffer: the w×h luma plane, then a w×h/2 plane of interleaved
// V,U pairs. For 32×16 that is 768 bytes, with VU starting at byte 512.
struct Nv21 {
    int w;
    int h;
    std::vector<uint8_t> pixels;
    Nv21(int width, int height) : w(width), h(height), pixels(static_cast<size_t>(width) * height * 3 / 2) {}
    uint8_t* Y() { return pixels.data(); }
    uint8_t* VU() { return pixels.data() + static_cast<size_t>(w) * h; }
};

// Gives the integer form of a pointer, which is the form the blit and copy calls take for their
// source planes.
uintptr_t Addr(const void* p)
{
    return reinterpret_cast<uintptr_t>(p);
}

TEST(Dma, Blit90TurnsAQuarterClockwiseIntoAlternatingPictures)
{
    const int w = 32;
    const int h = 16;
    Nv21 src(w, h);
    // The luma value r*16 + c/2 stays within a byte (at most 15*16 + 31/2 = 255) and differs from
    // row to row, so a misplaced byte shows up in the checks.
    for (int r = 0; r < h; r++) {
        for (int c = 0; c < w; c++)
            src.Y()[r * w + c] = static_cast<uint8_t>(r * 16 + c / 2);
    }
    for (int r = 0; r < h / 2; r++) {
        for (int c = 0; c < w / 2; c++) {
            // Each VU row is w bytes holding w/2 pairs; V carries the chroma row and U the chroma
            // column, so a pair moved to the wrong place fails the test.
            src.VU()[r * w + 2 * c] = static_cast<uint8_t>(100 + r);     // V
            src.VU()[r * w + 2 * c + 1] = static_cast<uint8_t>(200 + c); // U
        }
    }
    BmDma dma;
    dma.Init(w, h, BmDma::PF_YUV420);
    ASSERT_TRUE(dma.IsInited());
    uintptr_t first = dma.GetVirAddr(0);
    // The second plane's physical address lies exactly one luma plane (w*h) past the first, so the
    // turned picture's VU plane follows its Y plane directly.
    EXPECT_EQ(dma.GetPhyAddr(1) - dma.GetPhyAddr(0), static_cast<uintptr_t>(w * h));
    dma.Blit90(Addr(src.Y()), Addr(src.VU()));
    // Blit90 flips to the other picture, which begins one whole NV21 picture (w*h*3/2, 768 bytes
    // here) after the first one.
    EXPECT_EQ(dma.GetVirAddr(0), first + w * h * 3 / 2) << "the next picture";

    // Turned: h wide, w high; source column c, row r at column h - 1 - r, row c.
    const auto* y = reinterpret_cast<const uint8_t*>(first);
    // The turned picture is h pixels wide, so its VU rows are h bytes long and there are w/2 of
    // them.
    const uint8_t* vu = y + w * h;
    for (int r = 0; r < h; r++) {
        for (int c = 0; c < w; c++)
            ASSERT_EQ(y[c * h + (h - 1 - r)], src.Y()[r * w + c]) << r << "," << c;
    }
    for (int r = 0; r < h / 2; r++) {
        for (int c = 0; c < w / 2; c++) {
            // Chroma row r, pair column c lands on turned row c, pair column h/2-1-r. For example,
            // r=0, c=0 gives byte offset 2*7 = 14, the last pair of the first row.
            const uint8_t* pair = vu + c * h + 2 * (h / 2 - 1 - r);
            ASSERT_EQ(pair[0], 100 + r);
            ASSERT_EQ(pair[1], 200 + c);
        }
    }
    // A second blit flips back to the first picture, so the two pictures alternate.
    dma.Blit90(Addr(src.Y()), Addr(src.VU()));
    EXPECT_EQ(dma.GetVirAddr(0), first);
    dma.Uninit();
    EXPECT_FALSE(dma.IsInited());
}

TEST(Dma, EachInitTakesTheNextBlockAndAFailedBlitStillFlips)
{
    // mDispMemCount is shared by every BmDma and earlier tests may already have raised it, so the
    // test measures the count from its current value.
    int index = BmDma::mDispMemCount;
    BmDma a;
    BmDma b;
    a.Init(960, 544, BmDma::PF_YUV420);
    b.Init(640, 360, BmDma::PF_ARGB);
    EXPECT_EQ(BmDma::mDispMemCount, index + 2);
    // An ARGB picture has only one plane, and its second plane address reads as 0.
    EXPECT_EQ(b.GetPhyAddr(1), 0u);
    uintptr_t current = a.GetPhyAddr(0);
    testing::internal::CaptureStdout();
    // Null source addresses make the blit fail, yet the current picture still changes.
    a.Blit90(0, 0);
    EXPECT_EQ(testsupport::CapturedStdout(), "BmDma::Blit()...G2D_CMD_BITBLT failed!\n");
    EXPECT_NE(a.GetPhyAddr(0), current);
    a.Uninit();
    b.Uninit();
    testing::internal::CaptureStdout();
    // After Uninit, a blit prints the same failure message instead of writing into the released
    // block.
    a.Blit90(0, 0);
    EXPECT_EQ(testsupport::CapturedStdout(), "BmDma::Blit()...G2D_CMD_BITBLT failed!\n")
        << "no write into a released block";
}

// Fills each plane with a single value, so a copy can be checked by reading single bytes.
Nv21 Filled(int w, int h, uint8_t luma, uint8_t chroma)
{
    Nv21 f(w, h);
    std::memset(f.Y(), luma, static_cast<size_t>(w) * h);
    std::memset(f.VU(), chroma, static_cast<size_t>(w) * h / 2);
    return f;
}

// Front on top, rear below: both Y planes, then both UV planes.
TEST(Splice, CamerasFillTheirHalvesOfOnePicture)
{
    const int w = 32;
    const int h = 16;
    BmSplice* splice = BmSplice::Inst();
    splice->Init(w, h);
    ASSERT_TRUE(splice->IsInited());
    Nv21 front = Filled(w, h, 10, 20);
    Nv21 rear = Filled(w, h, 30, 40);
    EXPECT_TRUE(splice->CopyFront(Addr(front.Y()), Addr(front.VU())));
    EXPECT_TRUE(splice->CopyRear(Addr(rear.Y()), Addr(rear.VU())));
    const auto* y = reinterpret_cast<const uint8_t*>(splice->GetVirAddr(0));
    const auto* uv = reinterpret_cast<const uint8_t*>(splice->GetVirAddr(1));
    // The spliced picture holds both Y planes before its UV plane, so UV begins 2*w*h bytes in.
    EXPECT_EQ(uv, y + 2 * w * h);
    EXPECT_EQ(y[0], 10);
    EXPECT_EQ(y[w * h - 1], 10);
    // The rear luma starts at w*h, right after the last front luma byte.
    EXPECT_EQ(y[w * h], 30);
    EXPECT_EQ(uv[0], 20);
    // The rear chroma starts half a chroma plane (w*h/2) into the UV plane.
    EXPECT_EQ(uv[w * h / 2], 40);
    EXPECT_TRUE(splice->IsReady(0));
    testing::internal::CaptureStdout();
    // A copy from null addresses returns false and prints the failure message.
    EXPECT_FALSE(splice->CopyFront(0, 0));
    EXPECT_EQ(testsupport::CapturedStdout(), "BmSplice::CopyFront()...G2D_CMD_BITBLT failed!\n");
    // BmSplice::Inst() returns the same object to every test, so picture 0 is handed back here.
    splice->Release(0);
}

TEST(Dsm, BufferKeepsACopyOfTheFrame)
{
    BmDsmBuffer dsm;
    dsm.Init(64, 32);
    ASSERT_TRUE(dsm.IsInited());
    Nv21 frame = Filled(64, 32, 77, 99);
    dsm.Blit(Addr(frame.Y()), Addr(frame.VU()));
    // The buffer holds the whole frame byte for byte, luma and chroma: 64*32*3/2 = 3072 bytes.
    EXPECT_EQ(std::memcmp(dsm.GetPtr(), frame.pixels.data(), frame.pixels.size()), 0);
    dsm.Uninit();
    EXPECT_EQ(dsm.GetPtr(), nullptr);
    testing::internal::CaptureStdout();
    // After Uninit, GetPtr is null and a blit only prints the failure message.
    dsm.Blit(Addr(frame.Y()), Addr(frame.VU()));
    EXPECT_EQ(testsupport::CapturedStdout(), "BmDsmBuffer::Blit()...G2D_CMD_BITBLT failed!\n");
}

} // namespace
