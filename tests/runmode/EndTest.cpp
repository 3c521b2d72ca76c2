// Every way the recorder ends its process stops what the run started before
// the process goes: the cameras' capture and encoders (the platform's threads
// here), which the board would otherwise find busy at the next start, and the
// USB event thread. It stops each once and only what was started: the
// platform refuses anything else, and the engine prints that as an ERROR.
// A card that never answers holds none of it.

#include "bmworks/bmworks.h"
#include "common/CardBounds.h"
#include "dashrec/core/MessageQueue.h"
#include "dashrec/core/ProcessEnd.h"
#include "dashrec/core/SDDebug.h"
#include "dashrec/core/SystemClock.h"
#include "dashrec/ui/Resource.h"
#include "host/board/Board.h"
#include "tests/runmode/Harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace runmode;
using testsupport::kFault;

// The names of the program's threads as both cameras record, before the way
// out is taken; and as the process ends.
const char THREADS_RECORDING[] = "/tmp/threads-recording";
const char THREADS_AT_END[] = "/tmp/threads-at-end";
// A log line's stamp, taken as the process ends.
const char END_STAMP[] = "/tmp/end-stamp";

void WriteThreadNames(const char* path)
{
    std::string names;
    for (const auto& thread : testsupport::ThreadNames())
        names += thread.second + "\n";
    testsupport::WriteFile(path, names);
}

} // namespace

// What the main loop draws (this test links with --wrap=SDL_Flip): how many
// frames, and the window and the button in focus of the last one.
std::atomic<int> gFrames { 0 };
std::atomic<int> gFrameWindow { 0 };
std::atomic<int> gFrameFocus { -1 };

extern "C" int __real_SDL_Flip(SDL_Surface* screen);
extern "C" int __wrap_SDL_Flip(SDL_Surface* screen)
{
    // On the main loop, which owns the screen's state. A window's buttons are its objects 0 to 20.
    const state_struct* shown = vk::Resource::Inst()->GetHandle()->cur_state;
    int focus = -1;
    for (auto it = shown->object_map.begin(); it != shown->object_map.end() && it->first <= 20; ++it) {
        if (it->first >= 0 && it->second->status == obj_common::FOCUSED) {
            focus = it->first;
            break;
        }
    }
    gFrameWindow = shown->id;
    gFrameFocus = focus;
    gFrames++;
    return __real_SDL_Flip(screen);
}

// The process's end as the test sees it (this test links with --wrap=_exit).
extern "C" [[noreturn]] void __real__exit(int status);
extern "C" [[noreturn]] void __wrap__exit(int status)
{
    WriteThreadNames(THREADS_AT_END);
    char stamp[64];
    vk::SDDebug::FormatLine(stamp, sizeof(stamp), vk::SystemClock::Now(), "end");
    testsupport::WriteFile(END_STAMP, stamp);
    __real__exit(status);
}

namespace {

struct Way {
    const char* name;
    // Posted in turn once both cameras record.
    std::vector<Posted> messages;
    // What the program prints as it takes this way out.
    const char* line;
    // The SD card stops answering once both cameras record: its writes and
    // syncs block for ever. The program finds its recordings stuck, and
    // ends at the third such write error.
    bool cardHangs = false;
    // Instead, a shock, and the card stops answering once its event is named;
    // a second shock once the first event's file has ended; then the messages.
    bool shocks = false;
    // The card answers again once the program prints this (null: once it
    // has ended or the case's time is up).
    const char* answersAt = nullptr;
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

// What the way out logs when the engine did not stop the cameras in time.
const char ENGINE_SILENT[] = "[CMainDvr]cameras not stopped: the engine does not answer";

const Way HUNG_CARD = { "ThirdWriteErrorOfAHungCard", {}, "WriteErrorCount & exit", true };

// What the way out prints as it waits for the event files the card holds.
const char WAITS_FOR_EVENTS[] = "[CMainDvr]The way out waits for the event files the card holds";
const Way SHOCKS_AROUND_A_HANG[] = {
    { "CardAnswersAsItLeaves", { FILE_WRITE_FAILED, FILE_WRITE_FAILED, FILE_WRITE_FAILED }, "WriteErrorCount & exit",
        true, true, "WriteErrorCount & exit" },
    { "CardNeverAnswers", { FILE_WRITE_FAILED, FILE_WRITE_FAILED, FILE_WRITE_FAILED }, "WriteErrorCount & exit", true,
        true },
};

// From the write error that ends the program to the process's end, however
// long the card keeps its calls.
const double END_BOUND_SEC = 10;
// From the hang to the first stuck recording reported: the engine's longest
// stall bound (a naming held 30 s), a check's period and a second's slack.
const double STALL_REPORT_BOUND_SEC = 32;
// Logged by the test as the card stops answering.
const char HANG_LINE[] = "[Test]the card hangs";

// What the UI did while the card hung, one answer a line.
const char UI_ANSWERS[] = "/tmp/ui-answers";
const char UI_ANSWERED[] = "menu opened\nfocus moved\nlive view back\nlive view repaints\n";
// A main loop that nothing holds draws a key's frame at once: a hang bound
// for a busy or sanitized machine.
const int UI_ANSWER_MS = 20000;

std::string CardHangsMarker()
{
    return std::string(std::getenv("DASHREC_HOST_DIR")) + "/card.hangs";
}

// Seconds since the epoch of a log line's stamp, "{YYYY/MM/DD-hh:mm:ss:uuuuuu}".
double StampSeconds(const std::string& line)
{
    std::tm t {};
    long usec = 0;
    if (std::sscanf(line.c_str(), "{%d/%d/%d-%d:%d:%d:%ld}", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour,
            &t.tm_min, &t.tm_sec, &usec)
        != 7)
        return -1;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    return static_cast<double>(timegm(&t)) + usec / 1e6;
}

// Where the log's `n`th (from 1) `text` starts; npos without one.
size_t NthAt(const std::string& log, const std::string& text, size_t n)
{
    size_t at = std::string::npos;
    for (size_t seen = 0, from = 0; seen < n; ++seen, from = at + 1) {
        at = log.find(text, from);
        if (at == std::string::npos)
            break;
    }
    return at;
}

// The line of the log that holds `at`.
std::string LineAt(const std::string& log, size_t at)
{
    if (at == std::string::npos)
        return "";
    size_t begin = log.rfind('\n', at);
    begin = begin == std::string::npos ? 0 : begin + 1;
    return log.substr(begin, log.find('\n', at) - begin);
}

// The platform's threads and the USB event thread among the names in `path`.
std::string RunStarted(const char* path)
{
    std::istringstream threads(ReadFile(path));
    std::string started;
    for (std::string name; std::getline(threads, name);) {
        if (name.rfind("Soc", 0) == 0 || name == "UsbEvent")
            started += name + "\n";
    }
    return started;
}

// Presses `key` on `wnd` until a frame of the window `shows` comes (the live
// view refuses its menu key for a while after recording starts), with
// `moves` one whose focus moved; whether it came within UI_ANSWER_MS.
bool Press(int wnd, int key, int shows, bool moves = false)
{
    const int focus = gFrameFocus;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(UI_ANSWER_MS);
    while (std::chrono::steady_clock::now() < deadline) {
        const int frames = gFrames;
        vk::UIQueue::Inst()->SendMessage(wnd, WM::BUTTON, key, 0);
        if (WaitFor([&] { return gFrames > frames && gFrameWindow == shows && (!moves || gFrameFocus != focus); },
                1500))
            return true;
    }
    return false;
}

bool Repaints(int wnd)
{
    const int frames = gFrames;
    return WaitFor([&] { return gFrames >= frames + 2 && gFrameWindow == wnd; }, UI_ANSWER_MS);
}

// Once the first error restarted the recording of a hung card, the menu
// opens from the live view, its focus moves, it closes to the live view,
// which goes on repainting.
void UseTheMenusWhileTheCardHangs()
{
    for (;;) {
        std::string log = ReadFile("/tmp/child.log");
        size_t hung = log.find(HANG_LINE);
        if (hung != std::string::npos && log.find("[Liveview]Record restart", hung) != std::string::npos)
            break;
        usleep(100 * 1000);
    }
    namespace PARAM1 = vk::PARAM1;
    std::string answers;
    answers += Press(WND::LIVEVIEW, PARAM1::KEY_MENU, WND::MAINMENU) ? "menu opened\n" : "no menu\n";
    answers += Press(WND::MAINMENU, PARAM1::KEY_DOWN, WND::MAINMENU, true) ? "focus moved\n" : "focus kept\n";
    answers += Press(WND::MAINMENU, PARAM1::KEY_MENU, WND::LIVEVIEW) ? "live view back\n" : "no live view\n";
    answers += Repaints(WND::LIVEVIEW) ? "live view repaints\n" : "live view still\n";
    testsupport::WriteFile(UI_ANSWERS, answers);
}

bool BothCamerasRecord()
{
    BmWorks* engine = BmWorks::Inst();
    return engine->bmMux[Front].mRecordState[Normal] == BmMux::Run
        && engine->bmMux[Rear].mRecordState[Normal] == BmMux::Run;
}

// Waits, with no time of its own (the case's limit bounds it), until the
// program has printed `text` `times` times.
void AwaitLogged(const std::string& text, size_t times = 1)
{
    while (Count(ReadFile("/tmp/child.log"), text) < times)
        usleep(100 * 1000);
}

void HangTheCard()
{
    testsupport::WriteFile(CardHangsMarker(), "");
    vk::Singleton<vk::SDDebug>::Inst()->Print("%s\n", HANG_LINE);
}

// A shock; the card stops answering once both its files are named, so that
// their rest waits in memory; a second shock once the first event has ended,
// whose start waits behind the first's files.
void ShocksAroundAHang()
{
    vk::UIQueue::Inst()->SendMessage(WND::LIVEVIEW, WM::GSENSOR_SIGNAL, 0, 0);
    AwaitLogged("NewFilename()... Front_Event");
    AwaitLogged("NewFilename()... Rear_Event");
    HangTheCard();
    // Ended on both cameras: a start asked while one still records is that recording's.
    AwaitLogged("[Liveview]Event record stops");
    while (BmWorks::Inst()->IsRunRecord(Event))
        usleep(100 * 1000);
    vk::UIQueue::Inst()->SendMessage(WND::LIVEVIEW, WM::GSENSOR_SIGNAL, 0, 0);
    AwaitLogged("[Liveview]Event record starts", 2);
}

// The recorder as the program runs it, on a card the launcher mounted, with
// the ignition on, until `way` ends the process.
void RunUntilTheEnd(const Way& way)
{
    // Line by line, as the program's own start has it: the case reads the log as it goes.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!WaitForMcuLine())
        _exit(97);
    CMainDvr* dvr = InitializeRecorder();
    std::thread([&way] {
        // No time of its own: the case's limit bounds a start that never
        // comes, however long a busy or sanitized machine takes to it.
        while (!BothCamerasRecord())
            usleep(100 * 1000);
        WriteThreadNames(THREADS_RECORDING);
        if (way.shocks) {
            ShocksAroundAHang();
        } else if (way.cardHangs) {
            HangTheCard();
            UseTheMenusWhileTheCardHangs();
        }
        for (const Posted& m : way.messages)
            vk::UIQueue::Inst()->SendMessage(m.wnd, m.cmd, m.param1, m.param2);
    }).detach();
    dvr->Start();
    // Only the plain exit returns, to the start-up's end of the program.
    dvr->Finalize();
    vk::EndProcess(0);
}

// The recorder on a card the launcher mounted, with the ignition on, until
// `way` ends the process within `limitMs`: the run started what a way out
// stops, and stopped it without an error as the process ended. `log` is
// what the program printed, `taken` where it took the way out.
void EndTheRun(const Way& way, int limitMs, std::string& log, size_t& taken)
{
    PrepareBoard();
    InsertCard("wqhd fhd 30 30 sd sd mstar");
    MountCard();
    // The shutdown's end unmounts /data: a layer of its own.
    ASSERT_EQ(Shell("mount -t tmpfs data /data && mkdir -p /data/app"), 0) << kFault;
    board::Scenario scenario;
    std::string error;
    // No GPS fix: a fix sets the program's clock to local time, and the
    // hang's bounds are measured between stamps of its log.
    ASSERT_TRUE(scenario.Parse("0s acc on\n0s gps lost\n", error)) << kFault << error;
    board::Board mcu(scenario);

    // The card answers again once the program has ended or its time is up: a
    // thread it left in a call on the card goes only then, as the kernel
    // lets none go that waits on the card, and the child's end with it.
    // Started in the parent once the child is forked: a thread started before
    // would make the fork one that the thread sanitizer refuses.
    std::atomic<bool> reaped { false };
    std::atomic<bool> endedMeanwhile { false };
    std::thread answer;
    int status = RunInChild([&way] { RunUntilTheEnd(way); },
        [&] {
            answer = std::thread([&reaped, &endedMeanwhile, &way, limitMs] {
                WaitFor([&reaped, &way] {
                    return reaped || testsupport::Exists(END_STAMP)
                        || (way.answersAt != nullptr && ReadFile("/tmp/child.log").find(way.answersAt) != std::string::npos);
                }, limitMs - 1000);
                endedMeanwhile = testsupport::Exists(END_STAMP);
                unlink(CardHangsMarker().c_str());
            });
            EXPECT_TRUE(mcu.Start()) << kFault;
        },
        limitMs);
    reaped = true;
    if (answer.joinable())
        answer.join();
    mcu.Stop();
    if (way.cardHangs && way.answersAt == nullptr) {
        EXPECT_TRUE(endedMeanwhile) << kFault << "the program did not end while the card hung";
    }
    log = ReadFile("/tmp/child.log");
    EXPECT_EQ(status, 0) << kFault << log;
    // Else the way out would have no recording to stop. The one time bound
    // here: an engine starved for seconds finds its cameras dead and reboots
    // before they record, as it should.
    ASSERT_NE(ReadFile(THREADS_RECORDING), "") << "both cameras never recorded\n" << log;
    std::string recording = RunStarted(THREADS_RECORDING);
    for (const char* platform : { "SocVi", "SocVenc" })
        EXPECT_NE(recording.find(platform), std::string::npos) << kFault << platform << " not among\n" << recording;
    taken = log.find(way.line);
    ASSERT_NE(taken, std::string::npos) << kFault << log;
    EXPECT_EQ(Count(log.substr(taken), "ERROR"), 0u) << kFault << log.substr(taken);

    ASSERT_NE(ReadFile(THREADS_AT_END), "") << kFault << "the program did not end through _exit";
    // The way out waits for the engine a bounded time: a starved engine
    // leaves the cameras running, a time bound missed and logged as such.
    bool answered = log.find(ENGINE_SILENT, taken) == std::string::npos;
    EXPECT_TRUE(answered) << "the engine did not stop the cameras within the way out's wait";
    EXPECT_EQ(RunStarted(THREADS_AT_END), "") << (answered ? kFault : "") << "running as the process ended\n"
                                              << log.substr(taken);
}

class End : public testing::TestWithParam<Way> { };

TEST_P(End, StopsWhatTheRunStartedOnce)
{
    std::string log;
    size_t taken = 0;
    EndTheRun(GetParam(), 90000, log, taken);
}

INSTANTIATE_TEST_SUITE_P(EveryWay, End, testing::ValuesIn(WAYS),
    [](const testing::TestParamInfo<Way>& info) { return std::string(info.param.name); });

// The SD card stops answering once both cameras record: every call on it
// is held for ever. The program finds its recordings stuck, restarts them,
// and ends at the third such write error, its menus and live view answering
// all the while.
TEST(WayOut, ThirdWriteErrorOfAHungCard)
{
    std::string log;
    size_t taken = 0;
    // Three stuck recordings, each found within a minute.
    ASSERT_NO_FATAL_FAILURE(EndTheRun(HUNG_CARD, 360000, log, taken));
    EXPECT_EQ(Count(log, "[CMainDvr]Timer:File Write Failed"), 3u) << kFault << log;
    // Paused and restarted after each of the first two.
    EXPECT_GE(Count(log, "[Liveview]Record restart"), 2u) << kFault << log;
    // Each answer within its hang bound: a main loop held on the hung card is the fault itself.
    EXPECT_EQ(ReadFile(UI_ANSWERS), UI_ANSWERED) << kFault << log;

    double hung = StampSeconds(LineAt(log, log.find(HANG_LINE)));
    double reported = StampSeconds(LineAt(log, log.find("}File Write Failed.")));
    ASSERT_GE(hung, 0) << kFault << log;
    ASSERT_GE(reported, 0) << kFault << log;
    std::printf("the first stall reported %.1f s after the hang\n", reported - hung);
    EXPECT_LE(reported - hung, STALL_REPORT_BOUND_SEC) << log;
    for (size_t n = 1, at; (at = NthAt(log, "[Liveview]Record restart", n)) != std::string::npos; ++n)
        std::printf("recording restarted %.1f s after the hang\n", StampSeconds(LineAt(log, at)) - hung);
    // The error that the third count came of: the last one reported before it.
    size_t third = NthAt(log, "[CMainDvr]Timer:File Write Failed", 3);
    double error = StampSeconds(LineAt(log, log.rfind("}File Write Failed.", third)));
    double end = StampSeconds(ReadFile(END_STAMP));
    ASSERT_GE(error, 0) << kFault << log;
    ASSERT_GE(end, 0) << kFault << "the end's stamp was not read: " << ReadFile(END_STAMP);
    std::printf("from the third write error to the end: %.1f s\n", end - error);
    EXPECT_LE(end - error, END_BOUND_SEC) << log.substr(taken);
}

// What `command` prints, its errors with it.
std::string Output(const std::string& command)
{
    Shell(command + " > /tmp/output.txt 2>&1");
    return ReadFile("/tmp/output.txt");
}

// The files the program named for a camera's record type ("Front_Event"), in order.
std::vector<std::string> NamedFiles(const std::string& log, const std::string& cameraType)
{
    std::vector<std::string> files;
    const std::string mark = "NewFilename()... " + cameraType + " ";
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
        size_t begin = at + mark.size();
        files.push_back(log.substr(begin, log.find(' ', begin) - begin));
    }
    return files;
}

// A shock, then the card stops answering with its event's rest in memory; a
// second shock's start waits behind it, and the third write error comes. A
// card that answers as the program takes its way out gets both events whole
// before the cameras stop; one that never answers holds the way out no
// longer than its bound.
class HeldEvents : public testing::TestWithParam<Way> { };

TEST_P(HeldEvents, AreMadeBeforeTheWayOutIfTheCardAnswers)
{
    const Way& way = GetParam();
    std::string log;
    size_t taken = 0;
    ASSERT_NO_FATAL_FAILURE(EndTheRun(way, 300000, log, taken));
    if (way.answersAt != nullptr) {
        for (const char* camera : { "Front_Event", "Rear_Event" }) {
            std::vector<std::string> files = NamedFiles(log, camera);
            ASSERT_EQ(files.size(), 2u) << kFault << camera << ": the second event was not named\n"
                                        << log.substr(taken);
            for (const std::string& file : files) {
                EXPECT_EQ(Output("ffmpeg -v error -i " + file + " -f null -"), "") << kFault << file;
                double sec = std::atof(
                    Output("ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 " + file).c_str());
                EXPECT_NEAR(sec, 20, 1.5) << kFault << file;
            }
        }
    }
    size_t waits = log.find(WAITS_FOR_EVENTS);
    ASSERT_NE(waits, std::string::npos) << kFault << "the way out did not wait\n" << log.substr(taken);
    double out = StampSeconds(LineAt(log, waits));
    double end = StampSeconds(ReadFile(END_STAMP));
    ASSERT_GE(out, 0) << kFault << log;
    ASSERT_GE(end, 0) << kFault << "the end's stamp was not read: " << ReadFile(END_STAMP);
    std::printf("from the way out to the end: %.1f s\n", end - out);
    const std::string left = "[CMainDvr]The way out leaves the event files the card holds";
    if (way.answersAt != nullptr) {
        EXPECT_EQ(log.find(left, waits), std::string::npos) << kFault << log.substr(waits);
        EXPECT_LE(end - out, CardBounds::WAY_OUT_FILES_MS / 1000.0 + END_BOUND_SEC) << log.substr(waits);
        return;
    }
    EXPECT_NE(log.find(left + ": it does not answer", waits), std::string::npos) << kFault << log.substr(waits);
    EXPECT_LE(end - out, CardBounds::WAY_OUT_SILENT_MS / 1000.0 + END_BOUND_SEC) << log.substr(waits);
}

INSTANTIATE_TEST_SUITE_P(WayOut, HeldEvents, testing::ValuesIn(SHOCKS_AROUND_A_HANG),
    [](const testing::TestParamInfo<Way>& info) { return std::string(info.param.name); });

} // namespace
