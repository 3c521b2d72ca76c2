#pragma once
// Calendar arithmetic shared by the program and the media engine, which may
// not include the program's headers: the length of a month and the moment of
// a calendar date and time. Years are full years, months count from 1.

#include <ctime>

namespace calendar {

bool IsLeapYear(int year);
// 28 to 31 for a month from 1 to 12.
int DaysInMonth(int year, int month);
// The fields of a moment, with summer time left for mktime to find.
std::tm Moment(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
// Seconds since 1970 of a moment in the local zone.
std::time_t LocalSeconds(int year, int month, int day, int hour, int minute, int second);
// Seconds since 1970 of a moment in UTC; of a wall-clock time, the seconds
// counted from 1970-01-01 00:00:00 on the same wall clock.
std::time_t UtcSeconds(int year, int month, int day, int hour, int minute, int second);

} // namespace calendar
