// The power detectors, stepped through time in 20 ms polls on a clock of the
// test's own; the MCU status is set as the receiver would set it, B+ through
// its sysfs node, and every message posted is taken from the bus.

#include "dashrec/core/Pref.h"
#include "dashrec/core/SystemClock.h"
#include "dashrec/devices/Micom.h"
#include "dashrec/devices/PollingGpio.h"
#include "dashrec/dvr/CMainDvr.h"
#include "host/board/McuModel.h"
#include "host/board/Sysfs.h"
#include "tests/devices/BusMessages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace {

using devtest::Posted;
using devtest::ToAny;
using vk::Micom;
namespace WM = vk::WM;

// The detectors' clock in microseconds, installed through SetDetectorClock; only Run and the loop
// in the full-bus case move it forward.
uint64_t gNowUs = 0;

uint64_t TestClock()
{
    return gNowUs;
}

// Stamps each message with the elapsed seconds after the poll that was followed by its collection.
struct Seen {
    double atSec;
    Posted posted;
};

const Posted ACC_ON = ToAny(WM::ACC, vk::PARAM1::ACC_ON);
const Posted ACC_OFF = ToAny(WM::ACC, vk::PARAM1::ACC_OFF);
const Posted KEY_POWER = ToAny(WM::BUTTON, vk::PARAM1::KEY_POWER);

Posted Shutdown(Micom::REASON reason)
{
    return ToAny(WM::SHUTDOWN, reason);
}

class Detectors : public ::testing::Test {
protected:
    // Every case starts from a 12.6 V supply at 25 °C, so a detector fires only on what the case
    // itself changes.
    void SetUp() override
    {
        ASSERT_TRUE(board::LayOutSysfs());
        vk::UIQueue::Inst()->Init();
        gNowUs = 100000000;
        vk::SetDetectorClock(TestClock);
        SetVolts(12.6f);
        SetCelsius(25.0f);
    }

    void TearDown() override
    {
        // Removing the test clock puts the detectors back on the system clock, which the
        // date-setting case depends on.
        vk::SetDetectorClock(nullptr);
        vk::UIQueue::Inst()->Finalize();
    }

    // These setters write the MCU status fields the way the receiver would. Volts and degrees
    // become A/D counts through the board model's conversions.
    void SetVolts(float volts) { _micom->micom_status.voltage = board::McuModel::VoltageAD(volts); }
    void SetCelsius(float celsius) { _micom->micom_status.temperature = board::McuModel::TemperatureAD(celsius); }
    void SetAcc(bool on) { _micom->micom_status.acc_status = on ? Micom::STATUS_ACC : 0; }
    void SetPowerKey(bool down) { _micom->micom_status.power_key_status = down ? Micom::STATUS_POWER_KEY : 0; }
    void SetParking(bool on)
    {
        vk::CMainDvr* recorder = vk::Singleton<vk::CMainDvr>::Inst();
        on ? recorder->SetParkingMode() : recorder->SetNormalMode();
    }

    // Polls `update` for `seconds`, calling `world` with the time before each poll.
    template <typename Update>
    std::vector<Seen> Run(double seconds, Update update, const std::function<void(double)>& world = nullptr,
                          long stepUs = 20000)
    {
        std::vector<Seen> seen;
        // The step count is the duration rounded to whole microseconds over the step: 30 s at
        // 20000 µs makes 1500 polls. world sees the time before a poll, and messages carry the
        // time after it.
        for (long step = 0; step * stepUs < std::lround(seconds * 1e6); ++step) {
            if (world)
                world(_elapsedSec);
            gNowUs += stepUs;
            _elapsedSec += stepUs / 1e6;
            update(stepUs);
            for (const Posted& posted : devtest::TakePosted())
                seen.push_back({ _elapsedSec, posted });
        }
        return seen;
    }

    static std::vector<Posted> Messages(const std::vector<Seen>& seen)
    {
        std::vector<Posted> messages;
        for (const Seen& s : seen)
            messages.push_back(s.posted);
        return messages;
    }

    Micom* _micom = vk::Singleton<Micom>::Inst();
    vk::Pref* _pref = vk::Singleton<vk::Pref>::Inst();
    double _elapsedSec = 0;
};

// ACC

TEST_F(Detectors, AccOnAfterFiveHalfSecondReadsOffAfterTwentyOne)
{
    struct Case {
        const char* name;
        bool startsOn; // a previous parking duration of 0
        bool acc;
        std::vector<double> at;
        Posted expected;
    };
    // On 20 ms polls, the ACC_ON at 2.5 s is poll 125, five half-seconds of ACC set. The ACC_OFF
    // at 10.5 s is twenty-one half-seconds clear.
    const Case cases[] = {
        { "starts on, ACC set", true, true, {}, {} },
        { "starts off, ACC set", false, true, { 2.5 }, ACC_ON },
        { "starts on, ACC clear", true, false, { 10.5 }, ACC_OFF },
        { "starts off, ACC clear", false, false, {}, {} },
    };
    for (const Case& c : cases) {
        vk::AccDetect acc(c.startsOn);
        SetAcc(c.acc);
        _elapsedSec = 0;
        std::vector<Seen> seen = Run(30, [&](long us) { acc.Update(us); });
        ASSERT_EQ(seen.size(), c.at.size()) << c.name;
        for (size_t i = 0; i < seen.size(); ++i) {
            EXPECT_NEAR(seen[i].atSec, c.at[i], 0.001) << c.name;
            EXPECT_EQ(seen[i].posted, c.expected) << c.name;
        }
    }
}

TEST_F(Detectors, AccTogglingEveryHalfSecondIsNeverReported)
{
    for (bool startsOn : { false, true }) {
        vk::AccDetect acc(startsOn);
        // ACC is set for t in [0.25, 0.75) of each second, so no state lasts the 2.5 s needed for
        // on or the 10.5 s needed for off.
        auto toggle = [&](double t) { SetAcc(std::fmod(t + 0.25, 1.0) < 0.5); };
        EXPECT_TRUE(Run(60, [&](long us) { acc.Update(us); }, toggle).empty()) << startsOn;
    }
}

TEST_F(Detectors, AccOffWaitsForTheSupplyAndFollowsItsReturn)
{
    vk::AccDetect acc(true);
    SetAcc(false);
    // With the supply status false, ACC off is held back for all 20 s. _elapsedSec is not reset,
    // so the 20.5 s stamp is 0.5 s after the status returns.
    _pref->SetPowerStatus(false);
    EXPECT_TRUE(Run(20, [&](long us) { acc.Update(us); }).empty());
    _pref->SetPowerStatus(true);
    std::vector<Seen> seen = Run(5, [&](long us) { acc.Update(us); });
    ASSERT_EQ(Messages(seen), std::vector<Posted> { ACC_OFF });
    EXPECT_NEAR(seen[0].atSec, 20.5, 0.001);
}

// The main loop is away and the bus's hold at its bound as ACC changes: the
// change comes once the loop takes what waits, never lost to the bound.
TEST_F(Detectors, AccChangeMeetingAFullBusComesOnceTheLoopMakesRoom)
{
    const int FILLER = 0x5E18; // no window's command
    for (bool startsOn : { false, true }) {
        vk::AccDetect acc(startsOn);
        SetAcc(!startsOn);
        // The bus is filled until TrySendMessage refuses, so the detector's change meets the
        // bound.
        while (vk::UIQueue::Inst()->TrySendMessage({ vk::WND::INVALID, FILLER, 0, 0, nullptr }) > 0) {
        }
        // 1500 polls of 20 ms, well past both thresholds, run without anything being taken from
        // the bus.
        for (int step = 0; step < 1500; ++step) { // 30 s of polls
            gNowUs += 20000;
            acc.Update(20000);
        }
        // Taking the fillers makes room. The change either already waited behind them or must come
        // in the next second, and the two together must be exactly one message.
        std::vector<Posted> waiting;
        for (const Posted& posted : devtest::TakePosted())
            if (posted.cmd != FILLER)
                waiting.push_back(posted);
        std::vector<Posted> seen = Messages(Run(1, [&](long us) { acc.Update(us); }));
        waiting.insert(waiting.end(), seen.begin(), seen.end());
        EXPECT_EQ(waiting, std::vector<Posted> { startsOn ? ACC_OFF : ACC_ON }) << startsOn;
    }
}

// Parking battery and off-timer

TEST_F(Detectors, ParkingBatteryCutOffAfterFifteenSecondsBelowTheLimit)
{
    struct Case {
        float volts;
        bool fires;
    };
    // 12.2 V is the default cut-off of a car, 24.4 V of a truck.
    const Case cases[] = { { 11.0f, true }, { 12.4f, false }, { 23.0f, true }, { 25.0f, false } };
    for (const Case& c : cases) {
        SetParking(true);
        SetVolts(c.volts);
        // The argument is the carried-over parking duration in seconds; the cut-off case starts
        // from none.
        vk::ParkingBatteryDetect battery(0);
        _elapsedSec = 0;
        std::vector<Seen> seen = Run(60, [&](long us) { battery.Update(us); });
        if (!c.fires) {
            EXPECT_TRUE(seen.empty()) << c.volts;
            continue;
        }
        ASSERT_EQ(Messages(seen), std::vector<Posted> { Shutdown(Micom::CUT_OFF_POWER) }) << c.volts;
        EXPECT_NEAR(seen[0].atSec, 15.3, 0.05) << "15 one-second samples";
    }
}

TEST_F(Detectors, ParkingBatteryIsWatchedOnlyWhileParked)
{
    SetParking(false);
    SetVolts(11.0f);
    vk::ParkingBatteryDetect battery(0);
    EXPECT_TRUE(Run(60, [&](long us) { battery.Update(us); }).empty());
}

TEST_F(Detectors, OffTimerCountsTheCarriedOverDurationAndTakesItsLimitFromThePreferences)
{
    struct Case {
        vk::PARKING::OFFTIMER::VALUE timer;
        uint64_t carried;
        double firesAfter;
    };
    // H3's limit is 10800 s, so 1000 s carried over fires at 9800 s. Steps of 100 ms keep the run
    // at 99000 polls.
    const Case cases[] = {
        { vk::PARKING::OFFTIMER::H3, 1000, 10800 - 1000 },
        { vk::PARKING::OFFTIMER::H6, 20000, 21600 - 20000 },
    };
    for (const Case& c : cases) {
        SetParking(true);
        _pref->SetOffTimer(c.timer);
        vk::ParkingBatteryDetect battery(c.carried);
        _elapsedSec = 0;
        std::vector<Seen> seen = Run(c.firesAfter + 100, [&](long us) { battery.Update(us); }, nullptr, 100000);
        ASSERT_EQ(Messages(seen), std::vector<Posted> { Shutdown(Micom::CUT_OFF_TIME) }) << c.firesAfter;
        EXPECT_NEAR(seen[0].atSec, c.firesAfter, 1.2);
        // After firing, the duration has reached the full limit in seconds, including what was
        // carried over.
        EXPECT_NEAR(static_cast<double>(battery.GetDuration()), c.timer == vk::PARKING::OFFTIMER::H3 ? 10800 : 21600,
                    1.0);
    }
}

TEST_F(Detectors, SettingTheDateNeitherFiresNorSuppressesTheOffTimer)
{
    // This runs on the real clock, and setting the system clock must succeed. A one-day jump
    // between two polls must neither post a shutdown nor add the day to the duration.
    vk::SetDetectorClock(nullptr);
    SetParking(true);
    vk::ParkingBatteryDetect battery(0);
    battery.Update(1000001);
    timeval now = vk::SystemClock::Now();
    now.tv_sec += 86400;
    ASSERT_EQ(vk::SystemClock::Set(now), 0);
    battery.Update(1000001);
    EXPECT_TRUE(devtest::TakePosted().empty());
    EXPECT_LT(battery.GetDuration(), 5u);
}

// Temperature

TEST_F(Detectors, OverTemperatureInParkingNeedsFiveNewSamplesEachTime)
{
    SetParking(true);
    // 75 °C while parked asks for shutdown at about 5.1 s and again at about 10.2 s: the second
    // request needs as many new samples as the first.
    SetCelsius(75.0f);
    vk::TemperatureDetect temperature;
    std::vector<Seen> seen = Run(11, [&](long us) { temperature.Update(us); });
    ASSERT_EQ(Messages(seen), std::vector<Posted>(2, Shutdown(Micom::CUT_OFF_TEMPERATURE)));
    EXPECT_NEAR(seen[0].atSec, 5.1, 0.05);
    EXPECT_NEAR(seen[1].atSec, 10.2, 0.05);
}

TEST_F(Detectors, TemperatureBelowTheLimitOrOutsideParkingIsNotReported)
{
    // 65 °C while parked and 90 °C outside parking both stay silent.
    vk::TemperatureDetect temperature;
    SetParking(true);
    SetCelsius(65.0f);
    EXPECT_TRUE(Run(10, [&](long us) { temperature.Update(us); }).empty());
    SetParking(false);
    SetCelsius(90.0f);
    EXPECT_TRUE(Run(10, [&](long us) { temperature.Update(us); }).empty());
}

// Power key

TEST_F(Detectors, PowerKeyHeldFiveSecondsPressesOnceAndAsksForShutdownOnce)
{
    vk::PowerKeyDetect key;
    // Two seconds with the key up come first, so the press is a change. KEY_POWER comes on the
    // first poll (0.02 s) and the shutdown request only once, before 6.5 s.
    Run(2, [&](long us) { key.Update(us); });
    SetPowerKey(true);
    _elapsedSec = 0;
    std::vector<Seen> seen = Run(20, [&](long us) { key.Update(us); });
    ASSERT_EQ(Messages(seen), (std::vector<Posted> { KEY_POWER, Shutdown(Micom::POWER_KEY) }));
    EXPECT_NEAR(seen[0].atSec, 0.02, 0.001);
    EXPECT_LT(seen[1].atSec, 6.5);
}

TEST_F(Detectors, TwoPressesWithinASecondAreOnePress)
{
    vk::PowerKeyDetect key;
    Run(2, [&](long us) { key.Update(us); });
    _elapsedSec = 0;
    // Two presses within the first second give one KEY_POWER. The next Run continues from 1 s, so
    // the key is down throughout it and counts as a new press.
    auto presses = [&](double t) { SetPowerKey(t < 0.1 || (t >= 0.5 && t < 0.6)); };
    EXPECT_EQ(Messages(Run(1, [&](long us) { key.Update(us); }, presses)), std::vector<Posted> { KEY_POWER });
    EXPECT_EQ(Messages(Run(1, [&](long us) { key.Update(us); }, [&](double t) { SetPowerKey(t < 2.1); })),
              std::vector<Posted> { KEY_POWER });
}

// B+

class BatteryPlus : public Detectors {
protected:
    // Writes the value node of input 365, which the B+ detector reads. In these cases "1" is the
    // lost supply.
    void SetSupply(const char* value) { ASSERT_TRUE(board::WriteNode(board::GpioValuePath(365), value)); }
    std::vector<Seen> Poll(double seconds) { return Run(seconds, [&](long us) { _bplus->Update(us); }); }

    void SetUp() override
    {
        Detectors::SetUp();
        // A new detector per case, built only after Detectors::SetUp has laid out its node.
        _bplus = std::make_unique<vk::BatteryDetect>();
    }

    std::unique_ptr<vk::BatteryDetect> _bplus;
};

TEST_F(BatteryPlus, LossAfterTheSupplyCameUpAsksForShutdownOnce)
{
    // 0.2 s on the laid-out value marks the supply as having come up. After that, "1" asks for
    // shutdown after five polls (0.1 s), clears the power status and turns SendKeys off.
    EXPECT_TRUE(Poll(0.2).empty());
    EXPECT_TRUE(_pref->HadTurnedOn());
    EXPECT_TRUE(_pref->GetPowerStatus());
    SetSupply("1");
    _elapsedSec = 0;
    std::vector<Seen> seen = Poll(2);
    ASSERT_EQ(Messages(seen), std::vector<Posted> { Shutdown(Micom::NORMAL_OFF_POWER) });
    EXPECT_NEAR(seen[0].atSec, 0.1, 0.001) << "five polls";
    EXPECT_FALSE(_pref->GetPowerStatus());
    EXPECT_FALSE(_bplus->SendKeys());
}

TEST_F(BatteryPlus, LossBeforeTheSupplyCameUpOnlyClearsThePowerStatus)
{
    // A loss seen before the supply ever came up posts nothing and leaves HadTurnedOn false.
    SetSupply("1");
    EXPECT_TRUE(Poll(2).empty());
    EXPECT_FALSE(_pref->HadTurnedOn());
    EXPECT_FALSE(_pref->GetPowerStatus());
}

TEST_F(BatteryPlus, AnUnreadableInputIsNotALostSupply)
{
    Poll(0.2);
    ASSERT_TRUE(_pref->HadTurnedOn());
    // A missing node and an empty value both read -1, and neither clears the power status nor asks
    // for shutdown.
    ASSERT_EQ(std::remove(board::GpioValuePath(365).c_str()), 0);
    EXPECT_TRUE(Poll(2).empty());
    EXPECT_TRUE(_pref->GetPowerStatus());
    SetSupply("");
    EXPECT_TRUE(Poll(2).empty());
    EXPECT_TRUE(_pref->GetPowerStatus());
}

} // namespace
