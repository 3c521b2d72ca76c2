/*
 * Holds the sound as a queue of spans of whole samples, oldest first: Append adds at the back,
 * TakeBefore cuts at a time from the front and splits a span the time falls inside, and End and
 * LastSampleBefore only read.
 */
#include "bmworks/BmHeldSound.h"

namespace {

// How many of the span's samples begin before time.
int SamplesBefore(const BmHeldSound::Span& span, GstClockTime time)
{
    int samples = span.length / BmHeldSound::kSampleBytes;
    if (time <= span.start)
        return 0;
    // Rounds up, so a sample beginning before time counts: with start 0 and 125000 ns per sample,
    // time 250000 gives 2 and time 250001 gives 3.
    GstClockTime before = (time - span.start - 1) / BmHeldSound::kSampleNs + 1;
    return before >= static_cast<GstClockTime>(samples) ? samples : static_cast<int>(before);
}

} // namespace

GstClockTime BmHeldSound::Span::End() const
{
    return start + static_cast<GstClockTime>(length / kSampleBytes) * kSampleNs;
}

void BmHeldSound::Append(const AudioBuffer& chunk)
{
    // A trailing odd byte is dropped and a chunk under one sample is not kept; pts comes in
    // microseconds.
    if (chunk.length >= kSampleBytes)
        mSpans.push_back(Span{chunk.buffer, chunk.length - chunk.length % kSampleBytes, chunk.holder,
                              chunk.pts * GST_USECOND});
}

GstClockTime BmHeldSound::End() const
{
    return mSpans.empty() ? 0 : mSpans.back().End();
}

GstClockTime BmHeldSound::LastSampleBefore(GstClockTime time) const
{
    for (auto span = mSpans.rbegin(); span != mSpans.rend(); ++span) {
        int samples = SamplesBefore(*span, time);
        if (samples > 0)
            return span->start + static_cast<GstClockTime>(samples - 1) * kSampleNs;
    }
    return GST_CLOCK_TIME_NONE;
}

std::vector<BmHeldSound::Span> BmHeldSound::TakeBefore(GstClockTime time)
{
    std::vector<Span> taken;
    while (!mSpans.empty()) {
        Span& span = mSpans.front();
        int samples = SamplesBefore(span, time);
        if (samples == 0)
            break;
        int bytes = samples * kSampleBytes;
        if (bytes == span.length) {
            taken.push_back(span);
            mSpans.pop_front();
            continue;
        }
        // Both halves keep the chunk's holder; the rest stays at the front with its bytes and
        // start moved on.
        taken.push_back(Span{span.bytes, bytes, span.holder, span.start});
        span.bytes += bytes;
        span.length -= bytes;
        span.start += static_cast<GstClockTime>(samples) * kSampleNs;
        break;
    }
    return taken;
}
