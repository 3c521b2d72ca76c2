/*
 * Drives a real-time clock chip over I2C, turning its BCD registers and its 12-hour hour with a PM
 * flag into plain RtcTime numbers and back. GetTime and SetTime take the recursive mutex, then go
 * through ReadTime or WriteTime, which call Read and Write on the descriptor that Init opens. Init
 * has to come first, as Read uses mFd as it stands. prev holds the last time read or written and
 * stands in for the time when a read fails. SetClocks sets the system clock and the chip as a
 * pair, putting the system clock back when the chip refuses.
 */
#include "dashrec/devices/Rtc.h"

#include "common/Calendar.h"
#include "dashrec/core/SDDebug.h"
#include "dashrec/core/SystemClock.h"
#include "dashrec/devices/I2c.h"

#include <chrono>
#include <cstdio>

namespace vk {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

const int ADDRESS = 0x6F;
// Register indices count from 0. STATUS also counts the seven time registers, so it sizes the
// buffers and bounds the loops in ReadTime and WriteTime.
enum Register { SECONDS = 0, MINUTES, HOURS, DATE, MONTH, YEAR, DAY_OF_WEEK, STATUS };
// Status values: writing the time allowed, and the normal running state.
const int STATUS_WRITE = 0x11;
const int STATUS_RUN = 0x01;
const int HOUR_PM = 0x20;
const int HOUR_DIGITS = 0x1F;

// prev's value after Init: year 19 with month and date 1, that is 2019-01-01 00:00:00.
const Rtc::RtcTime FIRST_TIME = { 0, 0, 0, 1, 1, 19, 0 };
const int LATEST_YEAR = 50;

// The digits are read without the PM flag and taken modulo 12, so 12 o'clock becomes 0 before PM
// adds 12: 0x12 gives 0 (midnight), 0x32 gives 12 (noon) and 0x21 gives 13.
int ToHour24(int reg)
{
    int hour = Rtc::BCD2INT(reg & HOUR_DIGITS) % 12;
    return (reg & HOUR_PM) != 0 ? hour + 12 : hour;
}

// Hour 0 maps to 12 without the PM flag (0x12), 12 maps to 12 with it (0x32), and 13 maps to 1
// with it (0x21).
int ToHourRegister(int hour)
{
    int hour12 = hour % 12 == 0 ? 12 : hour % 12;
    return Rtc::INT2BCD(hour12) | (hour >= 12 ? HOUR_PM : 0);
}

// True for a reading of zero in every field, which cannot be a valid date since month and date
// start at 1.
bool IsStopped(const Rtc::RtcTime& t)
{
    return t.year == 0 && t.mon == 0 && t.date == 0 && t.dayofweek == 0 && t.hour == 0 && t.min == 0 && t.sec == 0;
}

} // namespace

// Each field is checked against its own range only; year 1 to 50 is 2001 to 2050.
bool Rtc::CanHold(const RtcTime& t)
{
    return t.year > 0 && t.year <= LATEST_YEAR && t.mon >= 1 && t.mon <= 12 && t.date >= 1 && t.date <= 31
        && t.hour >= 0 && t.hour <= 23 && t.min >= 0 && t.min <= 59 && t.sec >= 0 && t.sec <= 59;
}

bool Rtc::IsNonsense(const RtcTime& t)
{
    return t.year == 0 || t.year > 50 || t.mon == 0 || t.date == 0 || t.hour > 23 || t.min > 59 || t.sec > 59;
}

Rtc::RtcTime Rtc::ResetTime(int dayofweek)
{
    return RtcTime { 0, 0, 0, 1, 1, 21, dayofweek };
}

time_t Rtc::ToLocalSeconds(const RtcTime& t)
{
    return calendar::LocalSeconds(2000 + t.year, t.mon, t.date, t.hour, t.min, t.sec);
}

Rtc::RtcTime Rtc::FromLocalSeconds(time_t seconds)
{
    std::tm tm {};
    localtime_r(&seconds, &tm);
    // tm_mon counts from 0 and tm_year from 1900, so 2024 gives tm_year 124 and year 24; tm_wday
    // runs 0 to 6 from Sunday.
    return RtcTime { tm.tm_sec, tm.tm_min, tm.tm_hour, tm.tm_mday, tm.tm_mon + 1, tm.tm_year - 100, tm.tm_wday };
}

// Takes one BCD byte: 0x59 gives 5 * 10 + 9 = 59.
int Rtc::BCD2INT(int v)
{
    return (v >> 4) * 10 + (v & 0x0F);
}

int Rtc::INT2BCD(int v)
{
    // 59 gives (5 << 4) + 9 = 0x59; the result is meaningful for 0 to 99.
    return ((v / 10) << 4) + v % 10;
}

bool Rtc::Init()
{
    // Any descriptor left by an earlier call is closed before reopening, so a repeated Init holds
    // only one descriptor.
    Lock lock(_mutex);
    prev = FIRST_TIME;
    if (mFd >= 0)
        I2c::Close(mFd);
    mFd = -1;
    return Open();
}

bool Rtc::Open()
{
    mFd = I2c::Open(I2C);
    if (mFd < 0) {
        Singleton<SDDebug>::Inst()->Print("[Rtc - ISL1208] %s can't be opened\n", I2C.c_str());
        return false;
    }
    // On a failed bind mFd stays open and non-negative, and each Write binds again.
    if (!I2c::BindAddress(mFd, ADDRESS)) {
        std::printf("[Rtc - ISL1208] WriteDataByte() - Unable I2C_SLAVE 0x%02X\n", ADDRESS);
        return false;
    }
    std::printf("[Rtc - ISL1208] Device Bus = %s, file descriptor = %d\n", I2C.c_str(), mFd);
    return true;
}

bool Rtc::Read(int reg, int& value)
{
    // Sets the chip's register pointer with a one-byte write, then reads one byte back. It neither
    // locks nor binds, relying on Open or the last Write having bound the address.
    unsigned char address = static_cast<unsigned char>(reg);
    if (I2c::Write(mFd, &address, 1) != 1) {
        std::printf("[Rtc - ISL1208] ReadData() - Unable to write address %d\n", reg);
        return false;
    }
    unsigned char data = 0;
    if (I2c::Read(mFd, &data, 1) != 1) {
        std::printf("[Rtc - ISL1208] ReadData() - Unable to read data %d\n", reg);
        return false;
    }
    value = data;
    return true;
}

bool Rtc::Write(int reg, int value)
{
    bool written = false;
    if (mFd < 0) {
        std::printf("[Rtc - ISL1208] Write() - Device is not opened.");
    } else if (!I2c::BindAddress(mFd, ADDRESS)) {
        std::printf("[Rtc - ISL1208] WriteDataByte() - Unable I2C_SLAVE 0x%02X\n", ADDRESS);
    } else {
        // Register and value go in one two-byte transfer, which counts only if both bytes are
        // accepted.
        unsigned char data[2] = { static_cast<unsigned char>(reg), static_cast<unsigned char>(value) };
        ssize_t count = I2c::Write(mFd, data, sizeof(data));
        written = count == static_cast<ssize_t>(sizeof(data));
        if (!written)
            std::printf("[Rtc - ISL1208] WriteDataByte() - Error : %d Bytes written\n", static_cast<int>(count));
    }
    std::printf("[Rtc - ISL1208] WriteDataByte() - 0x%02X = 0x%02X\n", reg, value);
    return written;
}

bool Rtc::ReadTime(RtcTime& t)
{
    // The run status is written first, then seconds through day of week are read in order. t is
    // filled only after all seven reads succeed, so a failure leaves it untouched.
    int regs[STATUS] = {};
    if (!Write(STATUS, STATUS_RUN))
        return false;
    for (int reg = SECONDS; reg < STATUS; ++reg) {
        if (!Read(reg, regs[reg]))
            return false;
    }
    t.sec = BCD2INT(regs[SECONDS]);
    t.min = BCD2INT(regs[MINUTES]);
    t.hour = ToHour24(regs[HOURS]);
    t.date = BCD2INT(regs[DATE]);
    t.mon = BCD2INT(regs[MONTH]);
    t.year = BCD2INT(regs[YEAR]);
    // Day of week is kept as the raw register value, not decoded from BCD.
    t.dayofweek = regs[DAY_OF_WEEK];
    return true;
}

// The GPS thread and the main thread both reach the chip: each register sequence runs whole.
bool Rtc::GetTime(RtcTime& t)
{
    Lock lock(_mutex);
    if (!ReadTime(t)) {
        // A failed read hands back the last known time with false.
        t = prev;
        std::printf("[Rtc - ISL1208] GetTime failed.");
        return false;
    }
    if (IsStopped(t)) {
        // A clock that lost its power stands still until it is given a second.
        Write(STATUS, STATUS_WRITE);
        Write(SECONDS, 0x01);
        Write(STATUS, STATUS_RUN);
    }
    std::printf("Rtc::GetTime() %d.%d.%d %d:%d:%d\n", t.year, t.mon, t.date, t.hour, t.min, t.sec);
    prev = t;
    std::printf("[Rtc - ISL1208] GetTime OK.");
    return true;
}

bool Rtc::WriteTime(const RtcTime& t)
{
    // All values are encoded before the status changes. A failing register stops the loop with the
    // status left at STATUS_WRITE and the earlier registers already written.
    const int values[] = { INT2BCD(t.sec), INT2BCD(t.min), ToHourRegister(t.hour), INT2BCD(t.date), INT2BCD(t.mon),
        INT2BCD(t.year), t.dayofweek };
    if (!Write(STATUS, STATUS_WRITE))
        return false;
    for (int reg = SECONDS; reg < STATUS; ++reg) {
        if (!Write(reg, values[reg]))
            return false;
    }
    return true;
}

bool Rtc::SetTime(RtcTime t)
{
    Lock lock(_mutex);
    std::printf("Rtc::SetTime() %d.%d.%d %d:%d:%d\n", t.year, t.mon, t.date, t.hour, t.min, t.sec);
    // The range check runs first, so a time the registers cannot hold never reaches the bus.
    if (!CanHold(t) || !WriteTime(t)) {
        std::printf("[Rtc - ISL1208] SetTime failed.");
        return false;
    }
    prev = t;
    std::printf("[Rtc - ISL1208] SetTime OK.");
    return true;
}

bool SetClocks(time_t local, int gmtOffset)
{
    // The system time before setting and a steady clock started beside it let a failure restore
    // the time that would have run on. For example, 1000.500000 s plus 250000 us elapsed gives
    // back = 1000750000 us, set as 1000 s and 750000 us.
    timeval before = SystemClock::Now();
    auto since = std::chrono::steady_clock::now();
    // When the system clock refuses, the chip is left alone.
    if (SystemClock::Set(timeval { local, 0 }) != 0)
        return false;
    // The chip gets local less whole hours of offset: gmtOffset 9 subtracts 32400 s.
    if (Singleton<Rtc>::Inst()->SetTime(Rtc::FromLocalSeconds(local - 3600 * gmtOffset)))
        return true;
    long long elapsed
        = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - since).count();
    long long back = static_cast<long long>(before.tv_sec) * 1000000 + before.tv_usec + elapsed;
    SystemClock::Set(timeval { static_cast<time_t>(back / 1000000), static_cast<suseconds_t>(back % 1000000) });
    return false;
}

} // namespace vk
