// The sound a recording holds back until a key unit is fed: where it is cut
// for that key unit, whatever the chunks' lengths and stamps.

#include "bmworks/BmHeldSound.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr GstClockTime kMs = GST_MSECOND;
constexpr GstClockTime kSample = BmHeldSound::kSampleNs;

struct Chunk {
    uint64_t ptsUsec;
    int bytes;
};

BmHeldSound Held(const std::vector<Chunk>& chunks)
{
    BmHeldSound held;
    for (const Chunk& c : chunks) {
        AudioBuffer chunk;
        chunk.holder = BmBytes(new char[c.bytes](), std::default_delete<char[]>());
        chunk.buffer = chunk.holder.get();
        chunk.length = c.bytes;
        chunk.pts = c.ptsUsec;
        held.Append(chunk);
    }
    return held;
}

int Bytes(const std::vector<BmHeldSound::Span>& spans)
{
    int bytes = 0;
    for (const BmHeldSound::Span& span : spans)
        bytes += span.length;
    return bytes;
}

// Cut for a key unit: everything before its last sample, that sample, and
// what is left from the key unit on.
TEST(HeldSound, CutsAtTheLastSampleBeforeAKeyUnit)
{
    const struct {
        const char* what;
        std::vector<Chunk> chunks;
        GstClockTime key;
        GstClockTime lastSample; // GST_CLOCK_TIME_NONE: no sample before the key unit
        int leadBytes;
        GstClockTime restStart; // of what is held after the cut
        int restBytes;
    } cases[] = {
        {"inside the second chunk", {{1000000, 1600}, {1100000, 1600}}, 1150 * kMs, 1150 * kMs - kSample, 2398,
         1150 * kMs, 800},
        {"between two samples", {{1000010, 1600}}, 1050 * kMs, 1000010 * GST_USECOND + 399 * kSample, 798,
         1000010 * GST_USECOND + 400 * kSample, 800},
        {"where a chunk ends", {{1000000, 1600}, {1100000, 1600}}, 1100 * kMs, 1100 * kMs - kSample, 1598,
         1100 * kMs, 1600},
        {"before the sound held", {{1000000, 1600}}, 900 * kMs, GST_CLOCK_TIME_NONE, 0, 1000 * kMs, 1600},
        {"an odd byte left out", {{1000000, 1601}}, 2000 * kMs, 1100 * kMs - kSample, 1598, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BmHeldSound held = Held(c.chunks);
        GstClockTime last = held.LastSampleBefore(c.key);
        EXPECT_EQ(last, c.lastSample);
        if (last == GST_CLOCK_TIME_NONE) {
            EXPECT_TRUE(held.TakeBefore(c.key).empty());
        } else {
            std::vector<BmHeldSound::Span> lead = held.TakeBefore(last);
            EXPECT_EQ(Bytes(lead), c.leadBytes);
            std::vector<BmHeldSound::Span> sample = held.TakeBefore(c.key);
            ASSERT_EQ(sample.size(), 1u);
            EXPECT_EQ(sample[0].start, last);
            EXPECT_EQ(sample[0].length, BmHeldSound::kSampleBytes);
        }
        std::vector<BmHeldSound::Span> rest = held.TakeBefore(GST_CLOCK_TIME_NONE);
        EXPECT_EQ(Bytes(rest), c.restBytes);
        if (!rest.empty()) {
            EXPECT_EQ(rest[0].start, c.restStart);
        }
        EXPECT_TRUE(held.Empty());
        EXPECT_EQ(held.End(), 0u);
    }
}

TEST(HeldSound, EndsWithItsLastSample)
{
    BmHeldSound held = Held({{1000000, 1600}, {1100000, 800}});
    EXPECT_EQ(held.End(), 1150 * kMs);
    held.TakeBefore(1120 * kMs);
    EXPECT_EQ(held.End(), 1150 * kMs);
}

} // namespace
