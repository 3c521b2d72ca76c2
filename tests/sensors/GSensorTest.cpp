// The G-sensor against its chip model: the shock test and its cooldown, the
// subtitle records, the overlay text, and the sampling thread end to end.

#include "bmworks/BmClock.h"
#include "bmworks/BmOverlay.h"
#include "bmworks/BmSubtitle.h"
#include "ChipFiles.h"
#include "dashrec/core/MessageIds.h"
#include "dashrec/core/MessageQueue.h"
#include "dashrec/core/Pref.h"
#include "dashrec/devices/GPS.h"
#include "dashrec/devices/GSensor.h"
#include "dashrec/devices/I2c.h"
#include "dashrec/devices/Micom.h"
#include "host/i2c/ChipModel.h"
#include "host/i2c/Mc3416.h"
#include "tests/sensors/NmeaText.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using Level = vk::RECORDING::GSENSOR::VALUE;
using testsupport::kFault;

struct Sample {
    int x, y, z;
};

class GSensorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vk::UIQueue::Inst()->Init();
        sensor()->Init();
    }
    void TearDown() override
    {
        // A case that ends early on a missed time bound leaves no thread
        // running: its end would abort the case, which reads as a fault.
        sensor()->Finalize();
        if (_fd >= 0)
            vk::I2c::Close(_fd);
        vk::UIQueue::Inst()->Finalize();
    }

    static vk::GSensor* sensor() { return vk::Singleton<vk::GSensor>::Inst(); }

    void OpenChip(Level level)
    {
        vk::Singleton<vk::Pref>::Inst()->SetNormalGsensorSensitivity(level);
        ASSERT_TRUE(vk::host::mc3416::SetAxes(0, 64, 0));
        _fd = sensor()->Open();
        ASSERT_GE(_fd, 0);
        ASSERT_EQ(sensor()->ReadInitData(_fd), 0);
    }

    // The next round on the engine's grid, whose corrected sample is `s`
    // (the chip is mounted with x and y reversed and gravity along y).
    void Round(Sample s)
    {
        ASSERT_TRUE(vk::host::mc3416::SetAxes(-s.x, 64 - s.y, s.z));
        sensor()->SampleRound(_fd, _round++);
    }

    static int Shocks()
    {
        int count = 0;
        ipc_msg_t msg;
        while (vk::UIQueue::Inst()->RecvMessage(msg, 10) > 0)
            count += msg.wnd == vk::WND::LIVEVIEW && msg.cmd == vk::WM::GSENSOR_SIGNAL;
        return count;
    }

    // The records a subtitle text holds.
    static size_t Records(const std::string& text) { return testsupport::Count(text, "EXTD/"); }

    int _fd = -1;
    uint64_t _round = 0;
};

TEST_F(GSensorTest, ShockIsAChangeBetweenTwoRoundsAboveTheThreshold)
{
    const struct {
        const char* name;
        Level level;
        std::vector<Sample> rounds;
        int shocks;
    } cases[] = {
        { "0.99 g at 0.9", Level::LEVEL_3, { { 0, 0, 0 }, { 60, 20, 0 } }, 1 },
        { "0.99 g at 1.0", Level::LEVEL_2, { { 0, 0, 0 }, { 60, 20, 0 } }, 0 },
        { "steady tilt", Level::LEVEL_5, std::vector<Sample>(10, { 100, 50, -60 }), 0 },
        { "largest change, sensitivity off", Level::OFF, { { 127, -63, 127 }, { -128, 192, -128 } }, 0 },
        { "first round has nothing to compare", Level::LEVEL_5, { { 120, 0, 0 } }, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sensor()->Init();
        if (_fd >= 0)
            vk::I2c::Close(_fd);
        OpenChip(c.level);
        for (Sample s : c.rounds)
            Round(s);
        EXPECT_EQ(Shocks(), c.shocks);
    }
}

TEST_F(GSensorTest, ShockWithinASecondOfTheLastIsNotReported)
{
    OpenChip(Level::LEVEL_3);
    Round({ 0, 0, 0 });
    Round({ 64, 0, 0 });
    EXPECT_EQ(Shocks(), 1);
    // 0.5 s later: 20 rounds.
    for (int i = 0; i < 18; ++i)
        Round({ 64, 0, 0 });
    Round({ 0, 0, 0 });
    EXPECT_EQ(Shocks(), 0);
    for (int i = 0; i < vk::GSensor::COOLDOWN_ROUNDS; ++i)
        Round({ 0, 0, 0 });
    Round({ 64, 0, 0 });
    EXPECT_EQ(Shocks(), 1);
}

TEST_F(GSensorTest, FortyRoundsMakeOneSubtitleText)
{
    OpenChip(Level::LEVEL_3);
    for (int i = 0; i < 39; ++i)
        Round({ -37, 0, 5 });
    EXPECT_EQ(sensor()->GetSubTitleText(), "");
    Round({ -37, 0, 5 });
    std::string record = "EXTD/0/0.000000/0.000000/0/F7/00/01,";
    std::string expected;
    for (int i = 0; i < 40; ++i)
        expected += record;
    EXPECT_EQ(sensor()->GetSubTitleText(), expected);

    // With a fix the record carries it.
    vk::GPS* gps = vk::Singleton<vk::GPS>::Inst();
    gps->Init(false);
    for (char c : sensors_test::Rmc("120000", "100117"))
        gps->HandleByte(c);
    for (int i = 0; i < 40; ++i)
        Round({ 8, -8, 0 });
    EXPECT_EQ(sensor()->GetSubTitleText().substr(0, 44), "EXTD/1/-126.975000/37.552057/18/02/FE/00,EXT");
}

// A round held up past the last of its second skips it: that second's text
// goes with the next second's first round, its last record repeating the one
// before, as the chip gives no reading for a round missed. The engine makes
// each second's subtitle entry of its own records.
TEST_F(GSensorTest, ASecondCutShortGoesWithTheNextSecondsFirstRound)
{
    OpenChip(Level::LEVEL_3);
    const uint64_t rounds = vk::GSensor::SUBTITLE_RECORDS;
    _round = 7 * rounds;
    for (int i = 0; i < 38; ++i)
        Round({ -37, 0, 5 });
    Round({ -40, 0, 5 });
    EXPECT_EQ(sensor()->GetSubTitleText(), "");
    ++_round;
    Round({ 8, -8, 0 });
    std::string seventh;
    for (int i = 0; i < 38; ++i)
        seventh += "EXTD/0/0.000000/0.000000/0/F7/00/01,";
    seventh += "EXTD/0/0.000000/0.000000/0/F6/00/01,EXTD/0/0.000000/0.000000/0/F6/00/01,";
    EXPECT_EQ(sensor()->GetSubTitleText(), seventh);
    for (int i = 0; i < 39; ++i)
        Round({ 8, -8, 0 });
    std::string eighth;
    for (int i = 0; i < 40; ++i)
        eighth += "EXTD/0/0.000000/0.000000/0/02/FE/00,";
    EXPECT_EQ(sensor()->GetSubTitleText(), eighth);

    BmSubtitle* subtitle = BmSubtitle::Inst();
    subtitle->MakeEntries(8001000);
    uint64_t position = 0;
    AudioBuffer entry;
    ASSERT_EQ(subtitle->mSubtitleBuffer.GetOld(position, entry), 0);
    EXPECT_EQ(std::string(entry.buffer), "0:00:07:" + seventh + " 00:00:07\r\n0:00:08:\r\n");
    ASSERT_EQ(subtitle->mSubtitleBuffer.GetOld(position, entry), 0);
    EXPECT_EQ(std::string(entry.buffer), "0:00:08:" + eighth + " 00:00:08\r\n0:00:09:\r\n");
}

// Supply voltage, board temperature and the fix, handed to the engine to burn in.
TEST_F(GSensorTest, OverlayTextShowsSupplyTemperatureAndFixAndReachesTheEngine)
{
    vk::Micom* micom = vk::Singleton<vk::Micom>::Inst();
    micom->micom_status.voltage = 644;
    micom->micom_status.temperature = 1010;
    sensor()->SetOverlayText();
    EXPECT_EQ(sensor()->GetOverlayText(), "12.0V   2'C --- --- ---km");
    EXPECT_EQ(BmOverlay::Inst()->newText, sensor()->GetOverlayText());

    micom->micom_status.voltage = 1310;
    micom->micom_status.temperature = 1362;
    vk::GPS* gps = vk::Singleton<vk::GPS>::Inst();
    gps->Init(false);
    for (char c : sensors_test::Rmc("120000", "100117"))
        gps->HandleByte(c);
    sensor()->SetOverlayText();
    EXPECT_EQ(sensor()->GetOverlayText(), "24.0V  95'C W127.0 N37.6  18km");
    EXPECT_EQ(BmOverlay::Inst()->newText, sensor()->GetOverlayText());
}

TEST_F(GSensorTest, ThreadPostsAShockAndStopsPromptly)
{
    vk::Singleton<vk::Pref>::Inst()->SetNormalGsensorSensitivity(Level::LEVEL_3);
    ASSERT_TRUE(vk::host::mc3416::SetAxes(0, 64, 0)) << kFault;
    sensor()->Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(sensor()->CheckDeviceId()) << kFault;
    EXPECT_EQ(Shocks(), 0) << kFault;
    ASSERT_TRUE(vk::host::mc3416::SetAxes(-100, 64, 100)) << kFault;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // None yet is a round the machine held up; more than one a fault.
    int shocks = Shocks();
    EXPECT_EQ(shocks, 1) << (shocks > 1 ? kFault : "");
    auto start = std::chrono::steady_clock::now();
    sensor()->Finalize();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
}

// A round the bus holds up (here the one that sees a shock) is followed by
// the next round on the grid, not by the rounds it missed run back to back:
// the rounds after a shock take their second however late the shock's own
// round was, and a shock half a second later is not posted.
TEST_F(GSensorTest, StallDoesNotShortenTheSecondAfterAShock)
{
    using Clock = std::chrono::steady_clock;
    const std::chrono::milliseconds hold(900);
    vk::Singleton<vk::Pref>::Inst()->SetNormalGsensorSensitivity(Level::LEVEL_3);
    ASSERT_TRUE(vk::host::mc3416::SetAxes(0, 64, 0)) << kFault;
    sensor()->Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Shocks(), 0) << kFault;
    const Clock::time_point held = Clock::now();
    chips::Hold("mc3416", static_cast<int>(hold.count()));
    ASSERT_TRUE(vk::host::mc3416::SetAxes(-100, 64, 100)) << kFault;
    ipc_msg_t msg {};
    ASSERT_GT(vk::UIQueue::Inst()->RecvMessage(msg, 3000), 0) << "the first shock is posted";
    EXPECT_EQ(msg.cmd, vk::WM::GSENSOR_SIGNAL) << kFault;
    const Clock::time_point posted = Clock::now();
    EXPECT_GE(posted - held, hold) << kFault << "the shock's round was held";
    std::this_thread::sleep_until(posted + std::chrono::milliseconds(500));
    ASSERT_TRUE(vk::host::mc3416::SetAxes(0, 64, 0)) << kFault;
    // The first shock was posted once the hold was over, at the soonest.
    ASSERT_LT(Clock::now() - held, hold + std::chrono::seconds(1)) << "the second shock came a second after the first";
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(Shocks(), 0) << kFault;
    sensor()->Finalize();
}

// The rounds keep a 25 ms grid of their own, so the subtitle texts come on
// the second (40 rounds last 1.000 s, where rounds that slept 25 ms after
// their work lasted 1.015-1.04 s), and while the receiver sends a new fix
// every second each second's text is new: a text that repeated the one before
// would show as a missed hand-over. A round the machine holds up past the
// next deadline hands its second over late, so it is the typical second,
// the median, that lasts 1.000 s. However late a round, every text holds its
// 40 records.
TEST_F(GSensorTest, SubtitleTextsComeOnTheSecondWithANewFixEachSecond)
{
    using Clock = std::chrono::steady_clock;
    ASSERT_TRUE(vk::host::mc3416::SetAxes(0, 64, 0)) << kFault;
    vk::GPS* gps = vk::Singleton<vk::GPS>::Inst();
    gps->Init(false);
    std::atomic<bool> receiving { true };
    std::thread receiver([&] {
        auto next = Clock::now();
        for (int second = 0; receiving; ++second) {
            char time[8];
            char position[32];
            std::snprintf(time, sizeof(time), "1200%02d", second % 60);
            std::snprintf(position, sizeof(position), "3733.%04d,N,12658.5000,W", second);
            for (char c : sensors_test::Rmc(time, "100117", "A", position))
                gps->HandleByte(c);
            ipc_msg_t msg;
            while (vk::UIQueue::Inst()->RecvMessage(msg, 0) > 0) {
            }
            next += std::chrono::seconds(1);
            while (receiving && Clock::now() < next)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    sensor()->Start();
    // The time of each new text, seen within a millisecond.
    std::vector<double> handOvers;
    std::string last;
    const auto start = Clock::now();
    while (handOvers.size() < 11 && Clock::now() - start < std::chrono::seconds(15)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::string text = sensor()->GetSubTitleText();
        if (text == last)
            continue;
        handOvers.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        EXPECT_EQ(Records(text), vk::GSensor::SUBTITLE_RECORDS) << testsupport::kFault << "text " << handOvers.size();
        last = text;
    }
    receiving = false;
    receiver.join();
    sensor()->Finalize();
    ASSERT_EQ(handOvers.size(), 11u);
    std::vector<double> secondsMs;
    for (size_t k = 1; k < handOvers.size(); ++k) {
        secondsMs.push_back(1000 * (handOvers[k] - handOvers[k - 1]));
        EXPECT_LT(secondsMs.back(), 1500) << "text " << k << " repeated the one before";
    }
    auto median = secondsMs.begin() + static_cast<long>(secondsMs.size() / 2);
    std::nth_element(secondsMs.begin(), median, secondsMs.end());
    EXPECT_NEAR(*median, 1000, 5) << "the texts drift off the second";
}

// A round that wakes late (here the bus holds its read past four rounds)
// costs no record: the rounds it missed repeat the record before, and the
// texts of the held round's second and the next hold 40 records each, of
// the axes the chip gave.
TEST_F(GSensorTest, ARoundHeldPastTheNextRoundsCostsNoRecord)
{
    const struct {
        Sample sample;
        const char* record;
    } readings[] = {
        { { 0, 0, 0 }, "EXTD/0/0.000000/0.000000/0/00/00/00," },
        { { 8, -8, 0 }, "EXTD/0/0.000000/0.000000/0/02/FE/00," },
        { { -8, 8, 4 }, "EXTD/0/0.000000/0.000000/0/FE/02/01," },
    };
    const std::string noFix = "EXTD/0/0.000000/0.000000/0/";
    ASSERT_TRUE(vk::host::mc3416::SetAxes(0, 64, 0)) << kFault;
    sensor()->Start();
    std::string last;
    bool came = testsupport::WaitFor([&] { return !(last = sensor()->GetSubTitleText()).empty(); });
    EXPECT_TRUE(came) << "a first text";
    chips::Hold("mc3416", 110);
    for (size_t k = 1; came && k < std::size(readings); ++k) {
        const Sample s = readings[k].sample;
        ASSERT_TRUE(vk::host::mc3416::SetAxes(-s.x, 64 - s.y, s.z)) << kFault;
        std::string text;
        came = testsupport::WaitFor([&] { return (text = sensor()->GetSubTitleText()) != last; });
        EXPECT_TRUE(came) << "text " << k;
        last = text;
        EXPECT_EQ(Records(text), vk::GSensor::SUBTITLE_RECORDS) << testsupport::kFault << "text " << k;
        // A reading taken as the axes change may mix two readings' axes,
        // as separate register reads of the chip do.
        size_t shown = 0;
        for (size_t at = text.find(noFix); at != std::string::npos; at = text.find(noFix, at + 1)) {
            bool known = true;
            for (size_t axis = 0; axis < 3; ++axis) {
                const size_t digits = noFix.size() + 3 * axis;
                known = known && std::any_of(std::begin(readings), std::end(readings), [&](const auto& r) {
                    return text.compare(at + digits, 2, r.record + digits, 2) == 0;
                });
            }
            shown += known;
        }
        EXPECT_EQ(shown, Records(text)) << testsupport::kFault << "text " << k << " holds other records than the readings:\n"
                                        << text;
    }
    sensor()->Finalize();
}

// However late a round wakes (the bus holds its read past a few rounds, past
// a whole second), every second from the first round's on has its text with
// its 40 records, the rounds missed repeating the reading before: the entries
// the engine makes of the texts, each as it comes. The sensor starts half-way
// into a second of an engine clock that runs already, as the recorder's does.
TEST_F(GSensorTest, ARoundHeldLateCostsNoRecordNorSecond)
{
    BmClock* clock = BmClock::Inst();
    ASSERT_TRUE(vk::host::mc3416::SetAxes(0, 64, 0)) << kFault;
    ASSERT_TRUE(testsupport::WaitFor([&] { return clock->Usec() % 1000000 / 100000 == 4; })) << kFault;
    const uint64_t firstSecond = clock->Sec();
    sensor()->Start();
    for (int holdMs : { 300, 1500, 2500 }) {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        chips::Hold("mc3416", holdMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    sensor()->Finalize();
    const uint64_t lastSecond = clock->Sec();

    // Each text entered as it came: at the end of its second.
    BmSubtitle* subtitle = BmSubtitle::Inst();
    for (uint64_t second = firstSecond; second <= lastSecond; ++second)
        subtitle->MakeEntries((second + 1) * 1000000 + 1000);
    std::vector<int> seconds;
    uint64_t position = 0;
    AudioBuffer entry;
    while (subtitle->mSubtitleBuffer.GetOld(position, entry) == 0) {
        int h = 0, m = 0, sec = 0;
        ASSERT_EQ(std::sscanf(entry.buffer, "%d:%d:%d:", &h, &m, &sec), 3) << kFault << entry.buffer;
        seconds.push_back(h * 3600 + m * 60 + sec);
        EXPECT_EQ(Records(entry.buffer), vk::GSensor::SUBTITLE_RECORDS)
            << kFault << "the text of second " << seconds.back() << ": " << entry.buffer;
    }
    ASSERT_GE(seconds.size(), 8u) << kFault;
    EXPECT_EQ(seconds.front(), static_cast<int>(firstSecond)) << kFault << "the first round's second";
    // A time bound: a round held more than two seconds past its hold leaves
    // the seconds it missed before those to the engine.
    EXPECT_EQ(seconds.back() - seconds.front() + 1, static_cast<int>(seconds.size())) << "a second without its text";
}

TEST_F(GSensorTest, MissingBusEndsTheThread)
{
    mkdir(vk::host::I2cStateDir().c_str(), 0755);
    std::ofstream(vk::host::BoardPath()) << "/dev/i2c-3 zt2003s\n";
    testing::internal::CaptureStdout();
    sensor()->Start();
    sensor()->Finalize();
    EXPECT_NE(testsupport::CapturedStdout().find("[GSensor - MC3416] /dev/i2c-2 can't be opened"),
        std::string::npos);
    EXPECT_FALSE(sensor()->CheckDeviceId()) << "the production tests fail the sensor";
}


} // namespace
