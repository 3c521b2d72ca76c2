#include "dashrec/core/SystemClock.h"

#include "dashrec/core/SDDebug.h"
#include "dashrec/devices/Rtc.h"

#include <chrono>

namespace vk {

std::time_t WallClockSeconds()
{
    return SystemClock::Now().tv_sec;
}

std::tm LocalCalendarNow()
{
    time_t seconds = WallClockSeconds();
    std::tm local {};
    localtime_r(&seconds, &local);
    local.tm_year += 1900;
    local.tm_mon += 1;
    return local;
}

bool SetClockForwardFromRtc(const char* tag, int gmtOffset, long seconds)
{
    SDDebug* log = Singleton<SDDebug>::Inst();
    timeval now = SystemClock::Now();
    if (now.tv_sec >= seconds) {
        log->Print("[%s]Rtc(%ld) time is slower than sys time(%ld)\n", tag, seconds, static_cast<long>(now.tv_sec));
        return false;
    }
    timeval tv { seconds, 0 };
    SystemClock::Set(tv);
    log->Print("[%s]RTC Set time, gmtOffset:%d\n", tag, gmtOffset);
    return true;
}

bool SetClocks(time_t local, int gmtOffset)
{
    timeval before = SystemClock::Now();
    auto since = std::chrono::steady_clock::now();
    if (SystemClock::Set(timeval { local, 0 }) != 0)
        return false;
    if (Singleton<Rtc>::Inst()->SetTime(Rtc::FromLocalSeconds(local - 3600 * gmtOffset)))
        return true;
    long long elapsed
        = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - since).count();
    long long back = static_cast<long long>(before.tv_sec) * 1000000 + before.tv_usec + elapsed;
    SystemClock::Set(timeval { static_cast<time_t>(back / 1000000), static_cast<suseconds_t>(back % 1000000) });
    return false;
}

} // namespace vk
