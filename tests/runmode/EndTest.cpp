// Every way the recorder ends its process stops what the run started before
// the process goes: the cameras' capture and encoders (the platform's threads
// here), which the board would otherwise find busy at the next start, and the
// USB event thread. It stops each once and only what was started: the
// platform refuses anything else, and the engine prints that as an ERROR.

#include "bmworks/bmworks.h"
#include "dashrec/core/MessageQueue.h"
#include "dashrec/core/ProcessEnd.h"
#include "host/board/Board.h"
#include "tests/runmode/Harness.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace runmode;

const char THREADS_AT_END[] = "/tmp/threads-at-end";

} // namespace

// The process's end as the test sees it: the names of the threads still there
// when the program calls _exit (this test links with --wrap=_exit).
extern "C" [[noreturn]] void __real__exit(int status);
extern "C" [[noreturn]] void __wrap__exit(int status)
{
    std::string names;
    for (const auto& thread : testsupport::ThreadNames())
        names += thread.second + "\n";
    testsupport::WriteFile(THREADS_AT_END, names);
    __real__exit(status);
}

namespace {

struct Way {
    const char* name;
    // Posted in turn once both cameras record.
    std::vector<Posted> messages;
    // What the program prints as it takes this way out.
    const char* line;
};

std::ostream& operator<<(std::ostream& out, const Way& way)
{
    return out << way.name;
}

const Posted FILE_WRITE_FAILED { WND::CMAIN_DVR, WM::TIMER, TIMER::FILE_WRITE_FAILED, 0 };

const Way WAYS[] = {
    { "Exit", { { WND::CMAIN_DVR, WM::EXIT, 0, 0 } }, "---------- SYSTEM EXIT ----------" },
    { "Reboot", { { WND::CMAIN_DVR, WM::REBOOT, 0, 0 } }, "SYSTEM REBOOT" },
    { "ParkingRecovery",
        { { WND::LIVEVIEW, WM::CLOSE, WND::DUMMY, 1 }, { WND::CMAIN_DVR, WM::TIMER, TIMER::PARKING_RECOVERY, 0 } },
        "PARKING_RECOVERY ---------->" },
    { "ThirdWriteError", { FILE_WRITE_FAILED, FILE_WRITE_FAILED, FILE_WRITE_FAILED }, "WriteErrorCount & exit" },
    { "RestartAfterFormat", { { WND::LIVEVIEW, WM::CLOSE, WND::RESTART, WND::LIVEVIEW } },
        "[Restart]====================== RESTART" },
    // The ignition is on: a cut-off shutdown restarts the recorder instead.
    { "IgnitionBackDuringShutdown", { { WND::CMAIN_DVR, WM::SHUTDOWN, vk::Micom::CUT_OFF_POWER, 0 } },
        "MSG::SYS::SHUTDOWN, reason:1," },
    { "Shutdown", { { WND::CMAIN_DVR, WM::SHUTDOWN, vk::Micom::NORMAL_OFF_POWER, 0 } }, "########## Exit" },
};

bool BothCamerasRecord()
{
    BmWorks* engine = BmWorks::Inst();
    return engine->bmMux[Front].mRecordState[Normal] == BmMux::Run
        && engine->bmMux[Rear].mRecordState[Normal] == BmMux::Run;
}

// The recorder as the program runs it, on a card the launcher mounted, with
// the ignition on, until `way` ends the process.
void RunUntilTheEnd(const Way& way)
{
    if (!WaitForMcuLine())
        _exit(97);
    CMainDvr* dvr = InitializeRecorder();
    std::thread([&way] {
        WaitFor(BothCamerasRecord, 20000);
        for (const Posted& m : way.messages)
            vk::UIQueue::Inst()->SendMessage(m.wnd, m.cmd, m.param1, m.param2);
    }).detach();
    dvr->Start();
    // Only the plain exit returns, to the start-up's end of the program.
    dvr->Finalize();
    vk::EndProcess(0);
}

class End : public testing::TestWithParam<Way> { };

TEST_P(End, StopsWhatTheRunStartedOnce)
{
    PrepareBoard();
    InsertCard("wqhd fhd 30 30 sd sd mstar");
    MountCard();
    // The shutdown's end unmounts /data: a layer of its own.
    ASSERT_EQ(Shell("mount -t tmpfs data /data && mkdir -p /data/app"), 0);
    board::Scenario scenario;
    std::string error;
    ASSERT_TRUE(scenario.Parse("0s acc on\n", error)) << error;
    board::Board mcu(scenario);

    const Way& way = GetParam();
    int status = RunInChild([&way] { RunUntilTheEnd(way); }, [&mcu] { EXPECT_TRUE(mcu.Start()); }, 60000);
    mcu.Stop();
    std::string log = ReadFile("/tmp/child.log");
    EXPECT_EQ(status, 0) << log;
    size_t taken = log.find(way.line);
    ASSERT_NE(taken, std::string::npos) << log;
    EXPECT_EQ(Count(log.substr(taken), "ERROR"), 0u) << log.substr(taken);

    std::istringstream threads(ReadFile(THREADS_AT_END));
    ASSERT_TRUE(threads.peek() != EOF) << "the program did not end through _exit";
    std::string left;
    for (std::string name; std::getline(threads, name);) {
        if (name.rfind("Soc", 0) == 0 || name == "UsbEvent")
            left += name + "\n";
    }
    EXPECT_EQ(left, "") << "running as the process ended";
}

INSTANTIATE_TEST_SUITE_P(EveryWay, End, testing::ValuesIn(WAYS),
    [](const testing::TestParamInfo<Way>& info) { return std::string(info.param.name); });

} // namespace
