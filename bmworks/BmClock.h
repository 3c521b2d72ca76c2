#pragma once
// The engine's monotonic time base. Every reading is one second ahead of the
// time since the clock was made, so it never reads 0; users compare
// differences of readings.

#include <cstdint>
#include <glib.h>

class BmClock {
public:
    static BmClock* Inst();

    uint64_t Sec() const;
    uint64_t Msec() const;
    uint64_t Usec() const;
    uint64_t Nsec() const;
    // The reading (µs) at a moment of the system's monotonic clock (µs), on
    // which the platform stamps its captures.
    uint64_t FromMonotonicUsec(uint64_t monotonicUsec) const;
    // The same for a stamp that may not be such a moment: one in the future
    // or older than maxAgeUsec is taken as now.
    uint64_t MomentOf(uint64_t monotonicUsec, uint64_t maxAgeUsec) const;
    // The machine's real-time clock (µs since the epoch) at a reading (µs)
    // of this one, for logs set beside what happened outside the program.
    int64_t RealTimeOf(uint64_t usec) const;

    GTimer* gTimeClock;

private:
    BmClock();
    uint64_t Scaled(double unitsPerSecond) const;
};
