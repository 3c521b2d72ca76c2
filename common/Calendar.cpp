/*
 * Derives leap years and month lengths by the Gregorian rules, and turns a calendar date and time
 * into seconds since 1970: Moment fills a std::tm, which mktime reads as local time and timegm
 * reads as UTC.
 */
#include "common/Calendar.h"

namespace calendar {

bool IsLeapYear(int year)
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month)
{
    static const int DAYS[12] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    // Month indexes DAYS from 1. February 2024 gives 29, and February 1900 gives 28 because 1900
    // is not a leap year.
    return month == 2 && IsLeapYear(year) ? 29 : DAYS[month - 1];
}

std::tm Moment(int year, int month, int day, int hour, int minute, int second)
{
    std::tm moment {};
    moment.tm_year = year - 1900;
    moment.tm_mon = month - 1;
    moment.tm_mday = day;
    moment.tm_hour = hour;
    moment.tm_min = minute;
    moment.tm_sec = second;
    moment.tm_isdst = -1;
    return moment;
}

std::time_t LocalSeconds(int year, int month, int day, int hour, int minute, int second)
{
    std::tm moment = Moment(year, month, day, hour, minute, second);
    return std::mktime(&moment);
}

std::time_t UtcSeconds(int year, int month, int day, int hour, int minute, int second)
{
    std::tm moment = Moment(year, month, day, hour, minute, second);
    return timegm(&moment);
}

} // namespace calendar
