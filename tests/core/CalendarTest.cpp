// The calendar and list helpers that the program and the media engine share.

#include "common/Calendar.h"
#include "common/CommaList.h"

#include <gtest/gtest.h>

namespace {

// A year is a leap year when divisible by 4, except centuries not divisible by 400, so 2000 has a
// 29 February and 2100 does not; months are numbered from 1.
TEST(Calendar, DaysInMonthFollowTheGregorianLeapYears)
{
    const struct {
        int year;
        int month;
        int days;
    } cases[] = {
        { 2021, 1, 31 }, { 2021, 2, 28 }, { 2024, 2, 29 }, { 2000, 2, 29 }, { 2100, 2, 28 },
        { 2023, 4, 30 }, { 2023, 12, 31 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(calendar::DaysInMonth(c.year, c.month), c.days) << c.year << "-" << c.month;
}

TEST(Calendar, UtcSecondsCountFromTheEpoch)
{
    EXPECT_EQ(calendar::UtcSeconds(1970, 1, 1, 0, 0, 0), 0);
    // From 1970-01-01 to 2021-03-15 there are 18701 whole days, which is 1615766400 s; adding 8 h
    // 30 min (30600 s) gives 1615797000.
    EXPECT_EQ(calendar::UtcSeconds(2021, 3, 15, 8, 30, 0), 1615797000);
    EXPECT_EQ(calendar::UtcSeconds(2024, 2, 29, 23, 59, 59), 1709251199);
}

TEST(Calendar, MomentLeavesSummerTimeToTheZone)
{
    // Moment counts years from 1900 (2021 becomes 121) and months from 0 (March becomes 2);
    // tm_isdst -1 lets mktime decide summer time from the local zone.
    std::tm moment = calendar::Moment(2021, 3, 15, 8, 30, 5);
    EXPECT_EQ(moment.tm_year, 121);
    EXPECT_EQ(moment.tm_mon, 2);
    EXPECT_EQ(moment.tm_mday, 15);
    EXPECT_EQ(moment.tm_hour, 8);
    EXPECT_EQ(moment.tm_min, 30);
    EXPECT_EQ(moment.tm_sec, 5);
    EXPECT_EQ(moment.tm_isdst, -1);
}

TEST(CommaList, EveryPartBetweenCommasEmptyOnesIncluded)
{
    using Parts = std::vector<std::string>;
    EXPECT_EQ(SplitAtCommas("a,b,c"), (Parts { "a", "b", "c" }));
    EXPECT_EQ(SplitAtCommas("a,,b"), (Parts { "a", "", "b" }));
    // A trailing comma adds an empty last part, and the empty string gives one empty part rather
    // than no parts.
    EXPECT_EQ(SplitAtCommas("a,"), (Parts { "a", "" }));
    EXPECT_EQ(SplitAtCommas(""), (Parts { "" }));
}

} // namespace
