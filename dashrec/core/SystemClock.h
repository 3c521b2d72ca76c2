#pragma once
// The wall clock of the device: read by every time stamp, set by the GPS, the
// phone app and the date menu. Everything reads and sets it here, so that the
// clock the program sets is the clock it reads.

#include <ctime>
#include <sys/time.h>

namespace vk::SystemClock {

timeval Now();
// 0 on success, -1 when the clock could not be set.
int Set(const timeval& tv);

} // namespace vk::SystemClock

namespace vk {
// The wall clock in whole seconds, as the media engine's overlay takes it.
std::time_t WallClockSeconds();
// The wall clock as local calendar time, with the full year and the month counted from 1.
std::tm LocalCalendarNow();
// Sets the wall clock to the RTC's `seconds` when that is later; the clock is
// never moved back. Logged under `tag` with the offset used. True when set.
bool SetClockForwardFromRtc(const char* tag, int gmtOffset, long seconds);
// Sets the wall clock to the local time `local` and the RTC, which keeps GMT,
// to `local` less `gmtOffset` hours. Both or neither: when the RTC refuses, the
// wall clock goes back to where it would be had it not been set, for a clock
// set alone would be off against the other at the next start. True when set.
bool SetClocks(time_t local, int gmtOffset);
} // namespace vk
