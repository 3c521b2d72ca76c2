/*
 * Every reading comes from one GTimer started when the clock is made. The conversions relate it to
 * GLib's monotonic and real-time clocks by taking each clock's gap from its own now.
 */
#include "bmworks/BmClock.h"

BmClock* BmClock::Inst()
{
    static BmClock* clock = new BmClock(); // kept for the program's life
    return clock;
}

BmClock::BmClock() : gTimeClock(g_timer_new()) {}

uint64_t BmClock::Scaled(double unitsPerSecond) const
{
    // The added second keeps readings above 0; for example, 0.25 s elapsed gives Msec 1250.
    return static_cast<uint64_t>((g_timer_elapsed(gTimeClock, nullptr) + 1.0) * unitsPerSecond);
}

uint64_t BmClock::Sec() const
{
    return Scaled(1.0);
}

uint64_t BmClock::Msec() const
{
    return Scaled(1e3);
}

uint64_t BmClock::Usec() const
{
    return Scaled(1e6);
}

uint64_t BmClock::Nsec() const
{
    return Scaled(1e9);
}

uint64_t BmClock::FromMonotonicUsec(uint64_t monotonicUsec) const
{
    // The timer runs on the same clock: the two differ by a constant.
    return Usec() - (static_cast<uint64_t>(g_get_monotonic_time()) - monotonicUsec);
}

uint64_t BmClock::MomentOf(uint64_t monotonicUsec, uint64_t maxAgeUsec) const
{
    uint64_t now = Usec();
    uint64_t moment = FromMonotonicUsec(monotonicUsec);
    // The moment <= now test comes first, so now - moment cannot wrap for a future stamp.
    return moment <= now && now - moment < maxAgeUsec ? moment : now;
}

int64_t BmClock::RealTimeOf(uint64_t usec) const
{
    int64_t real = g_get_real_time();
    return real - (static_cast<int64_t>(Usec()) - static_cast<int64_t>(usec));
}
