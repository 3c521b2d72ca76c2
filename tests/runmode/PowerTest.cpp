// The ways the recorder powers down: ignition off without parking through the
// whole run mode against the board simulator's MCU, the end sequence against
// a capacitor that runs low, the recording kept when the supply goes, the MCU's
// watchdog left off, and the end on EXIT that stops the MCU link.

#include "bmworks/bmworks.h"
#include "dashrec/core/MessageQueue.h"
#include "dashrec/core/Pref.h"
#include "host/board/Board.h"
#include "host/board/Sysfs.h"
#include "tests/runmode/Harness.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace runmode;
using testsupport::kFault;

const char* const GPADC = "/sys/class/gpadc/data";

// The end sequence unmounts /data on its way out: give it a layer of its own.
void MountDataForTheEnd()
{
    ASSERT_EQ(Shell("mount -t tmpfs data /data && mkdir -p /data/app"), 0) << kFault;
}

// In a child: the bus, and the MCU link to the parent's board simulator.
vk::Micom* StartMcuLink()
{
    if (!WaitForMcuLine())
        _exit(97);
    vk::UIQueue::Inst()->Init();
    vk::Micom* micom = Singleton<vk::Micom>::Inst();
    micom->Init();
    micom->Start();
    return micom;
}

board::Scenario IgnitionOn()
{
    board::Scenario scenario;
    std::string error;
    EXPECT_TRUE(scenario.Parse("0s acc on\n", error)) << error;
    return scenario;
}

TEST(Shutdown, AccOffWithParkingSwitchedOffPowersTheBoardDown)
{
    PrepareBoard();
    Singleton<vk::Pref>::Inst()->SetParkingModeOff();
    board::Scenario scenario;
    std::string error;
    ASSERT_TRUE(scenario.Parse("0s acc off\n", error)) << error;
    board::Board mcu(scenario);
    MountDataForTheEnd();

    int status = RunInChild([] {
        if (!WaitForMcuLine())
            _exit(97);
        CMainDvr* dvr = InitializeRecorder();
        std::thread([] {
            sleep(1);
            // Reported twice: the second shutdown request must change nothing.
            for (int i = 0; i < 2; ++i)
                vk::UIQueue::Inst()->SendMessage(WND::CMAIN_DVR, WM::ACC, vk::PARAM1::ACC_OFF);
        }).detach();
        dvr->Start();
    }, [&mcu] { EXPECT_TRUE(mcu.Start()); });
    mcu.Stop();
    std::string log = ReadFile("/tmp/child.log");
    EXPECT_EQ(status, 0) << log;
    std::vector<std::string> powerOff;
    for (const board::McuFrame& frame : mcu.Received())
        if (frame.cmd == vk::Micom::CPU_CMD_POWER_OFF)
            powerOff.push_back(board::DescribeFrame(frame));
    EXPECT_EQ(powerOff, std::vector<std::string>(3, "POWER_OFF 0 0")) << "ACC_OFF is sent as 0";
    EXPECT_EQ(access("/tmp/shutdown", F_OK), 0) << "the launcher powers the board off";
    EXPECT_EQ(Count(log, "MSG::SYS::SHUTDOWN, reason:5, battery_time="), 1u) << log;
    EXPECT_EQ(Count(log, "already shutting down"), 1u);
}

// The capacitor's A/D channel: the program selects channel 3 by writing it,
// then reads the value. A FIFO makes the two steps real; the voltage follows
// the time since the test began.
class Capacitor {
public:
    explicit Capacitor(int fallsAtMs) : _fallsAtMs(fallsAtMs) {}

    bool Make()
    {
        unlink(GPADC);
        return mkfifo(GPADC, 0666) == 0;
    }

    void Start()
    {
        _start = std::chrono::steady_clock::now();
        _thread = std::thread(&Capacitor::Serve, this);
    }

    void Stop()
    {
        _stop = true;
        // Pairs with whichever end the server waits on, so it wakes and sees the stop.
        int fd = open(GPADC, O_RDWR);
        close(fd);
        _thread.join();
    }

    std::vector<std::string> Channels() const { return _channels; }

private:
    void Serve()
    {
        while (!_stop) {
            std::string channel;
            int in = open(GPADC, O_RDONLY);
            char buffer[16];
            ssize_t n = 0;
            while ((n = read(in, buffer, sizeof(buffer))) > 0)
                channel.append(buffer, static_cast<size_t>(n));
            close(in);
            if (_stop)
                break;
            _channels.push_back(channel);
            auto elapsed = std::chrono::steady_clock::now() - _start;
            int voltage = elapsed < std::chrono::milliseconds(_fallsAtMs) ? 2900 : 2400;
            std::string text = std::to_string(voltage) + "\n";
            int out = open(GPADC, O_WRONLY);
            if (write(out, text.data(), text.size()) < 0)
                break;
            close(out);
        }
    }

    int _fallsAtMs;
    std::chrono::steady_clock::time_point _start;
    std::atomic<bool> _stop { false };
    std::vector<std::string> _channels;
    std::thread _thread;
};

TEST(Shutdown, ACapacitorRunningLowSplitsTheLastFileThen)
{
    PrepareBoard();
    MountDataForTheEnd();
    Capacitor capacitor(800);
    ASSERT_TRUE(capacitor.Make()) << kFault;
    int status = RunInChild([] {
        CMainDvr* dvr = Singleton<CMainDvr>::Inst();
        dvr->SetBatteryTime(BmClock::Inst()->Msec());
        FireTimer(vk::TIMER::SHUTDOWN);
    }, [&capacitor] { capacitor.Start(); });
    capacitor.Stop();
    std::string log = ReadFile("/tmp/child.log");
    EXPECT_EQ(status, 0) << kFault << log;
    std::smatch split;
    std::regex splitLine("split by (supercap|timeout) *\\(time=(\\d+)ms, voltage=(\\d+)\\)");
    ASSERT_TRUE(std::regex_search(log, split, splitLine)) << kFault << log;
    // A program kept from reading the capacitor until its time limit splits by the limit.
    ASSERT_EQ(split.str(1), "supercap") << "not at the time limit\n" << log;
    EXPECT_EQ(split.str(3), "2400") << kFault;
    int at = std::stoi(split[2]);
    // The program's count starts a moment after the capacitor's: not before it ran low.
    EXPECT_GE(at, 700) << kFault;
    EXPECT_LT(at, 2300) << "not at the time limit";
    EXPECT_EQ(access("/tmp/shutdown", F_OK), 0) << kFault;
    for (const std::string& channel : capacitor.Channels())
        EXPECT_EQ(channel, "3\n") << kFault;
}

TEST(PowerDown, SupplyLostWhileAnEventRecordsKeepsTheEventCutShort)
{
    PrepareBoard();
    InsertCard("wqhd fhd 30 30 sd sd mstar");
    MountCard();
    CMainDvr* dvr = InitializeRecorder();
    BmWorks* engine = BmWorks::Inst();
    for (RecordType type : { Normal, Event }) {
        engine->RunRecord(Front, type);
        engine->RunRecord(Rear, type);
    }
    auto writing = [engine](RecordType type) {
        return engine->bmMux[Front].mRecordState[type] == BmMux::Run
            && engine->bmMux[Rear].mRecordState[type] == BmMux::Run;
    };
    // A hang's bound: under the thread sanitizer on two busy cores the
    // WQHD front alone took more than 20 s to write.
    ASSERT_TRUE(WaitFor([&] { return writing(Normal) && writing(Event); }, testsupport::HangBound(60000)));

    testing::internal::CaptureStdout();
    dvr->BatteryPlusDownSequence();
    dvr->NormalPowerDownSequence();
    std::string log = testsupport::CapturedStdout();
    EXPECT_EQ(Count(log, "[B+PowerDown] record_type=Event"), 1u) << log;
    EXPECT_EQ(Count(log, "PowerDown]"), 1u) << "one sequence only";
    EXPECT_TRUE(engine->mEmergency);
    EXPECT_TRUE(engine->mAutoSplit);
    EXPECT_EQ(engine->mAutoSplitCommand, 2) << "the event clip is cut short";
    EXPECT_TRUE(WaitFor([engine] { return !engine->IsRunRecord(Normal); }, 5000)) << "normal recording dropped";
    EXPECT_TRUE(engine->IsRunRecord(Event)) << "the event is kept";
    EXPECT_EQ(board::ReadNode("/sys/camdetect/standby"), "1");
    EXPECT_EQ(board::ReadNode("/sys/imx335reg/standby"), "1");
    EXPECT_FALSE(dvr->IsLcdOn());
    engine->StopEmergency(Event);
    dvr->Finalize();
}

TEST(ParkingRecovery, LeavesTheParkingDurationForTheNextStartAndEnds)
{
    PrepareBoard();
    int status = RunInChild([] {
        InitializeRecorder();
        FireTimer(TIMER::PARKING_RECOVERY);
    });
    std::string log = ReadFile("/tmp/child.log");
    EXPECT_EQ(status, 0) << log;
    EXPECT_EQ(Count(log, "PARKING_RECOVERY ---------->0\n"), 1u) << log;
    EXPECT_EQ(ReadFile("/tmp/pr"), "0") << "read back by the next start";
    EXPECT_NE(access("/tmp/shutdown", F_OK), 0);
}

// Ignition back during a shutdown: a cut-off or ignition-off shutdown restarts
// the recorder instead, a power-key or normal one powers down all the same.
TEST(Shutdown, IgnitionBackDuringTheShutdown)
{
    PrepareBoard();
    const int NOT_ENDED = 99; // the power-off thread did not end the program
    struct Case {
        vk::Micom::REASON reason;
        int status;
        std::vector<std::string> powerOff;
    };
    const Case cases[] = {
        { vk::Micom::ACC_OFF, 0, {} },
        { vk::Micom::CUT_OFF_POWER, 0, {} },
        { vk::Micom::POWER_KEY, NOT_ENDED, std::vector<std::string>(3, "POWER_OFF 0 4") },
        { vk::Micom::NORMAL_OFF_POWER, NOT_ENDED, std::vector<std::string>(3, "POWER_OFF 0 0") },
    };
    for (const Case& c : cases) {
        board::Board mcu(IgnitionOn());
        int status = RunInChild([reason = c.reason] {
            StartMcuLink();
            ipc_msg_t msg = Message(WND::CMAIN_DVR, WM::SHUTDOWN, reason);
            Singleton<CMainDvr>::Inst()->OnShutDown(msg);
            // Past the thread's longest path (5 s) and its end of the process,
            // which a sanitizer build delays by a second.
            sleep(7);
        }, [&mcu] { EXPECT_TRUE(mcu.Start()) << kFault; });
        mcu.Stop();
        // A power-off thread too slow to end the program or send its frames
        // by the child's end is a busy machine's; any other outcome a fault.
        EXPECT_EQ(status, c.status) << (status != NOT_ENDED ? kFault : "") << "reason " << c.reason;
        std::vector<std::string> powerOff;
        for (const board::McuFrame& frame : mcu.Received())
            if (frame.cmd == vk::Micom::CPU_CMD_POWER_OFF)
                powerOff.push_back(board::DescribeFrame(frame));
        bool fewer = powerOff.size() < c.powerOff.size()
            && std::equal(powerOff.begin(), powerOff.end(), c.powerOff.begin());
        EXPECT_EQ(powerOff, c.powerOff) << (fewer ? "" : kFault) << "reason " << c.reason;
    }
}

// The power-down switches the MCU's watchdog off for good: the main loop's
// enable timer, due meanwhile, must not switch it on again under the power-off.
TEST(Shutdown, ThePowerDownKeepsTheWatchdogOff)
{
    PrepareBoard();
    board::Board mcu(IgnitionOn());
    const std::string frames = "/tmp/mcu.log";
    mcu.RecordTo(frames);
    auto sent = [&frames](const std::string& frame) { return Count(ReadFile(frames), frame + "\n"); };
    int status = RunInChild([&sent] {
        vk::Micom* micom = StartMcuLink();
        if (!WaitFor([micom] { return micom->IsPowerOn(); }, 5000))
            _exit(96);
        ipc_msg_t msg = Message(WND::CMAIN_DVR, WM::SHUTDOWN, vk::Micom::NORMAL_OFF_POWER);
        Singleton<CMainDvr>::Inst()->OnShutDown(msg);
        if (!WaitFor([&sent] { return sent("WDT_EN 0 0") > 0; }, 5000))
            _exit(95);
        FireTimer(TIMER::CMAIN_ENABLE_WATCHDOG);
        // The power-off commands come last: every frame before them is on the line.
        WaitFor([&sent] { return sent("POWER_OFF 0 0") == 3; }, 10000);
    }, [&mcu] { EXPECT_TRUE(mcu.Start()); });
    mcu.Stop();
    EXPECT_EQ(status, 99) << ReadFile("/tmp/child.log");
    std::vector<std::string> watchdog;
    for (const board::McuFrame& frame : mcu.Received())
        if (frame.cmd == vk::Micom::CPU_CMD_WDT_EN)
            watchdog.push_back(board::DescribeFrame(frame));
    EXPECT_EQ(watchdog, std::vector<std::string> { "WDT_EN 0 0" });
}

// The end on EXIT stops the MCU link with the other device threads: the line
// is closed, and no command goes out on it any more.
TEST(Exit, TheEndStopsTheMcuLink)
{
    PrepareBoard();
    board::Board mcu(IgnitionOn());
    ASSERT_TRUE(mcu.Start());
    CMainDvr* dvr = InitializeRecorder();
    vk::Micom* micom = Singleton<vk::Micom>::Inst();
    RunUntilExit(dvr, [micom] { return micom->IsPowerOn(); });
    dvr->Finalize();
    EXPECT_FALSE(micom->IsPowerOn());
    const uint8_t reset[vk::Micom::FRAME_SIZE] = { 'M', 'D', vk::Micom::CPU_CMD_WDT_RESET, 0, 10, 0 };
    EXPECT_EQ(micom->Write(reset, sizeof(reset)), 0) << "the line is closed";
    mcu.Stop();
}

} // namespace
