#pragma once
// The sound a recording has read from the pre-record buffer and not yet
// pushed (8000 Hz mono S16LE). The feed holds it back until the key unit
// that ends a GOP is fed and then cuts it there: the muxer takes an input
// in order of the time stamp of the last buffer it took, so the sound it
// has must reach into the GOP's last picture in a buffer that is long
// enough to hand the turn on, or the GOP's end waits for the next one.

#include "bmworks/BmAudioBuffer.h"

#include <gst/gst.h>

#include <deque>
#include <vector>

class BmHeldSound {
public:
    static constexpr GstClockTime kSampleNs = GST_SECOND / 8000;
    static constexpr int kSampleBytes = 2;

    // Consecutive samples of one chunk: its bytes and when the first was taken (ns).
    struct Span {
        const char* bytes;
        int length;
        BmBytes holder;
        GstClockTime start;
        GstClockTime End() const;
    };

    void Append(const AudioBuffer& chunk);
    bool Empty() const { return mSpans.empty(); }
    void Clear() { mSpans.clear(); }
    // Where the last sample held ends; 0 when nothing is held.
    GstClockTime End() const;
    // When the last sample held that begins before time begins;
    // GST_CLOCK_TIME_NONE when none does.
    GstClockTime LastSampleBefore(GstClockTime time) const;
    // Takes the samples that begin before time, oldest first.
    std::vector<Span> TakeBefore(GstClockTime time);
    void DropBefore(GstClockTime time) { TakeBefore(time); }

private:
    std::deque<Span> mSpans;
};
