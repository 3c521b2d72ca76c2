/*
 * Tests the real-time-clock driver against a simulated I2C chip whose register bytes the tests
 * set, age, refuse and read back. Each test first selects a board listing one bus and chip, then
 * initialises the shared driver. The tests check twelve-hour BCD encoding in both directions,
 * refusal of invalid times, fallback values when reads fail or the chip is absent, and restart of
 * a stopped clock.
 */
#include "ChipFiles.h"

#include "dashrec/devices/Rtc.h"

#include <gtest/gtest.h>

namespace {

using vk::Rtc;

const char* const BOARD = "/dev/i2c-2 isl1208\n";
// Offsets into the chip's register image, in the order the driver reads them, from seconds up to
// the status register.
enum { SC = 0, MN, HR, DT, MO, YR, DW, SR };

class RtcTest : public testing::Test {
protected:
    void SetUp() override
    {
        chips::UseBoard(BOARD);
        ASSERT_TRUE(rtc->Init());
    }

    // The time registers as a clock would hold them, the seconds at 0 so none tick over during a test.
    static void Inject(unsigned char hourRegister)
    {
        // The image is 0x14 bytes; all bytes past the status register stay zero.
        std::vector<unsigned char> regs(0x14, 0);
        regs[SC] = 0x00;
        regs[MN] = 0x45;
        regs[HR] = hourRegister;
        regs[DT] = 0x31;
        regs[MO] = 0x12;
        regs[YR] = 0x24;
        regs[DW] = 2;
        regs[SR] = 0x01;
        chips::SetBytes("isl1208", regs);
    }

    // One driver instance for every test, so SetUp must call Init again after each board change.
    Rtc* rtc = vk::Singleton<Rtc>::Inst();
};

TEST_F(RtcTest, HourRegisterReadsAsTwentyFourHours)
{
    const struct {
        unsigned char reg;
        int hour;
    } cases[] = { { 0x12, 0 }, { 0x32, 12 }, { 0x21, 13 }, { 0x09, 9 }, { 0x31, 23 }, { 0x11, 11 } };
    for (const auto& c : cases) {
        Inject(c.reg);
        Rtc::RtcTime t {};
        ASSERT_TRUE(rtc->GetTime(t));
        EXPECT_EQ(c.hour, t.hour) << std::hex << int(c.reg);
        EXPECT_EQ(45, t.min);
        EXPECT_EQ(31, t.date);
        EXPECT_EQ(12, t.mon);
        EXPECT_EQ(24, t.year);
        EXPECT_EQ(2, t.dayofweek);
    }
}

TEST_F(RtcTest, SetTimeWritesBcdAndTwelveHourRegisters)
{
    const struct {
        int hour;
        unsigned char reg;
    } cases[] = { { 0, 0x12 }, { 12, 0x32 }, { 23, 0x31 }, { 11, 0x11 }, { 13, 0x21 } };
    for (const auto& c : cases) {
        // Fields run sec, min, hour, date, mon, year, dayofweek, so this is 15:30:59 or similar on
        // 28 Feb 19.
        ASSERT_TRUE(rtc->SetTime(Rtc::RtcTime { 59, 30, c.hour, 28, 2, 19, 4 }));
        std::vector<unsigned char> regs = chips::Bytes("isl1208");
        EXPECT_EQ(c.reg, regs[HR]) << "hour " << c.hour;
        EXPECT_EQ(0x30, regs[MN]);
        EXPECT_EQ(0x28, regs[DT]);
        EXPECT_EQ(0x02, regs[MO]);
        EXPECT_EQ(0x19, regs[YR]);
        EXPECT_EQ(4, regs[DW]);
        EXPECT_EQ(0x11, regs[SR]);
    }
}

TEST_F(RtcTest, InvalidTimesAreRefusedAndWriteNothing)
{
    const Rtc::RtcTime good { 0, 30, 15, 10, 6, 24, 1 };
    // Eight copies of a valid time, each with exactly one field out of range; year 51 shows the
    // accepted years end below it.
    std::vector<Rtc::RtcTime> bad(8, good);
    bad[0].year = 0;
    bad[1].mon = 0;
    bad[2].date = 0;
    bad[3].year = 51;
    bad[4].hour = 24;
    bad[5].min = 60;
    bad[6].sec = 60;
    bad[7].mon = 13;
    for (const Rtc::RtcTime& t : bad) {
        EXPECT_FALSE(rtc->SetTime(t));
        // Nothing was written since SetUp, so an empty image proves the refused time never reached
        // the chip.
        EXPECT_TRUE(chips::Bytes("isl1208").empty()) << "a refused time reached the chip";
    }
    EXPECT_TRUE(rtc->SetTime(good));
}

TEST_F(RtcTest, FailingReadGivesTheLastTimeSet)
{
    ASSERT_TRUE(rtc->SetTime(Rtc::RtcTime { 0, 30, 15, 10, 6, 24, 1 }));
    // From here every chip access fails with -1, yet GetTime still fills in the last time set.
    chips::Refuse("isl1208", -1);
    Rtc::RtcTime t {};
    EXPECT_FALSE(rtc->GetTime(t));
    EXPECT_EQ(15, t.hour);
    EXPECT_EQ(30, t.min);
    EXPECT_EQ(0, t.sec);
    EXPECT_EQ(24, t.year);
}

TEST_F(RtcTest, StoppedClockIsRestartedAndStillReadsZero)
{
    // An all-zero image is a stopped clock: it reads as zeros but is restarted by writing one
    // second.
    chips::SetBytes("isl1208", std::vector<unsigned char>(0x14, 0));
    Rtc::RtcTime t { 1, 1, 1, 1, 1, 1, 1 };
    EXPECT_TRUE(rtc->GetTime(t));
    EXPECT_EQ(0, t.year);
    EXPECT_EQ(0, t.mon);
    EXPECT_EQ(0, t.hour);
    EXPECT_EQ(0, t.sec);
    std::vector<unsigned char> regs = chips::Bytes("isl1208");
    EXPECT_EQ(0x01, regs[SC]) << "the clock was given its first second";
    EXPECT_EQ(0x01, regs[SR]);

    // Restarted without a date, it runs the time of day and keeps the blank date.
    chips::Age("isl1208", 3);
    ASSERT_TRUE(rtc->GetTime(t));
    // Restarted at second 1 and aged 3 s, so at least 4.
    EXPECT_GE(t.sec, 4);
    EXPECT_EQ(0, t.year);
    EXPECT_EQ(0, t.mon);
    EXPECT_EQ(0, t.date);
    EXPECT_EQ(0, t.hour);
}

TEST_F(RtcTest, WithoutTheChipReadsGiveTheFirstTime)
{
    chips::UseBoard("/dev/i2c-2 at24cs32\n");
    ASSERT_TRUE(rtc->Init()) << "the bus is there";
    Rtc::RtcTime t {};
    EXPECT_FALSE(rtc->GetTime(t));
    // With no clock chip on the bus, GetTime reports failure and hands out 1 Jan 19, 00:00.
    EXPECT_EQ(19, t.year);
    EXPECT_EQ(1, t.mon);
    EXPECT_EQ(1, t.date);
    EXPECT_EQ(0, t.hour);
    EXPECT_FALSE(rtc->SetTime(Rtc::RtcTime { 0, 30, 15, 10, 6, 24, 1 }));

    chips::UseBoard("");
    EXPECT_FALSE(rtc->Init()) << "no bus at all";
    EXPECT_FALSE(rtc->GetTime(t));
}

TEST_F(RtcTest, ConversionsOfEveryTwoDigitNumber)
{
    for (int v = 0; v < 100; ++v)
        EXPECT_EQ(v, Rtc::BCD2INT(Rtc::INT2BCD(v)));
    EXPECT_EQ(0x59, Rtc::INT2BCD(59));
    EXPECT_EQ(23, Rtc::BCD2INT(0x23));
}

TEST_F(RtcTest, ClockModelKeepsRunning)
{
    // 23:59:58 on 31 Dec 24, aged 3 s, rolls over to 1 Jan 25 with the day of week going from 2 to
    // 3.
    ASSERT_TRUE(rtc->SetTime(Rtc::RtcTime { 58, 59, 23, 31, 12, 24, 2 }));
    chips::Age("isl1208", 3);
    Rtc::RtcTime t {};
    ASSERT_TRUE(rtc->GetTime(t));
    EXPECT_EQ(25, t.year);
    EXPECT_EQ(1, t.mon);
    EXPECT_EQ(1, t.date);
    EXPECT_EQ(0, t.hour);
    EXPECT_EQ(0, t.min);
    EXPECT_GE(t.sec, 1);
    EXPECT_EQ(3, t.dayofweek);
}

} // namespace
