#pragma once
// The two clocks the device sets, each made to refuse a new time: the RTC chip
// stops answering, or the system clock cannot be kept (the host keeps the set
// time in a file of the sandbox: a folder in its place refuses it).

#include "tests/prefs/ChipFiles.h"

#include "dashrec/core/SystemClock.h"
#include "dashrec/devices/Rtc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace clockfaults {

struct Fault {
    const char* what;
    std::function<void()> make;
    std::function<void()> mend;
};

inline std::string ClockFile()
{
    return std::string(std::getenv("DASHREC_HOST_DIR")) + "/clock_offset";
}

inline void BlockSystemClock()
{
    ASSERT_EQ(std::system(("rm -f " + ClockFile() + " && mkdir " + ClockFile()).c_str()), 0);
}

inline void UnblockSystemClock()
{
    ASSERT_EQ(std::system(("rmdir " + ClockFile()).c_str()), 0);
}

inline std::vector<Fault> Faults()
{
    return {
        { "the RTC does not answer", [] { chips::Refuse("isl1208", -1); }, [] { chips::Refuse("isl1208", 0); } },
        { "the system clock refuses", BlockSystemClock, UnblockSystemClock },
    };
}

// The system clock's local time and the real-time clock's, to the minute.
inline std::string Clocks()
{
    std::tm local = vk::LocalCalendarNow();
    vk::Rtc::RtcTime rtc {};
    if (!vk::Singleton<vk::Rtc>::Inst()->GetTime(rtc))
        return "the RTC can not be read";
    char text[64];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d, RTC %02d-%02d-%02d %02d:%02d", local.tm_year,
        local.tm_mon, local.tm_mday, local.tm_hour, local.tm_min, rtc.year, rtc.mon, rtc.date, rtc.hour, rtc.min);
    return text;
}

} // namespace clockfaults
