// The live view driven through the bus with the engine replaying pre-encoded
// video and a card laid out by cardform: the recording modes, the special
// recordings, the keys, touch calibration and the screen. The test thread is
// the main loop: it receives every message, hands it on as the run mode would
// and keeps it, so the messages posted and the timers that fired are seen.

#include "bmworks/bmworks.h"
#include "dashrec/core/CMain.h"
#include "dashrec/core/MessageQueue.h"
#include "dashrec/core/Pref.h"
#include "dashrec/core/SDDebug.h"
#include "dashrec/core/Sound.h"
#include "dashrec/core/SystemClock.h"
#include "dashrec/devices/Eeprom.h"
#include "dashrec/devices/LED.h"
#include "dashrec/devices/Micom.h"
#include "dashrec/dvr/CLiveview.h"
#include "dashrec/dvr/CMainDvr.h"
#include "dashrec/dvr/EngineCallbacks.h"
#include "dashrec/dvr/RecContoller.h"
#include "dashrec/ui/Resource.h"
#include "dashrec/ui/UITimer.h"
#include "host/display/LcdShot.h"
#include "host/soc/Vo.h"
#include "mpp_comm/soc_vi.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <dirent.h>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

// The engine tests' helper (EngineRun), whose header's names would clash here:
// runs f on the engine thread between its tasks and waits for it.
void OnEngine(const std::function<void()>& f);

namespace {

using namespace testsupport;
using vk::CLiveview;
using vk::Singleton;
namespace WM = vk::WM;
namespace WND = vk::WND;
namespace TIMER = vk::TIMER;
namespace PARAM1 = vk::PARAM1;

// The stamps ("210315-083000") of a folder's recordings that carry a name
// (claimed from the pool), per camera letter.
std::set<std::string> Stamps(const std::string& folder, const std::string& prefix, char camera)
{
    std::set<std::string> stamps;
    DIR* dir = opendir(("/mnt/extsd/" + folder).c_str());
    if (dir == nullptr)
        return stamps;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name.rfind(prefix, 0) == 0 && name.size() == 22 && name[17] == camera)
            stamps.insert(name.substr(prefix.size(), 13));
    }
    closedir(dir);
    return stamps;
}

size_t Recordings(const std::string& folder, const std::string& prefix, char camera)
{
    return Stamps(folder, prefix, camera).size();
}

// Sets the wall clock to a local time in December 2026 (the 13th, 20th and 27th are Sundays).
bool SetDecember2026(int mday, int hour, int min)
{
    std::tm local {};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 11;
    local.tm_mday = mday;
    local.tm_hour = hour;
    local.tm_min = min;
    local.tm_isdst = -1;
    return vk::SystemClock::Set(timeval { std::mktime(&local), 0 }) == 0;
}

long long NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

struct Seen {
    ipc_msg_t msg;
    long long at;
};

class Liveview : public ::testing::Test {
protected:
    void Boot(bool card = true, const char* rearStatus = "0")
    {
        if (card)
            InsertCard();
        ASSERT_EQ(Shell(std::string("mkdir -p /sys/devices/tp2825b && echo ") + rearStatus
                        + " > /sys/devices/tp2825b/status"),
                  0) << kFault;
        UseReplayEncoding();
        ASSERT_EQ(chdir(Binary().c_str()), 0) << kFault;
        Singleton<vk::CMain>::Inst()->CheckParkingRecovery();
        Singleton<vk::SDDebug>::Inst()->Init();
        pref = Singleton<vk::Pref>::Inst();
        pref->SetStore(Singleton<vk::Eeprom>::Inst());
        pref->Init();
        pref->SetSdCardRecording();
        pref->SetView(vk::SYSTEM::VIEW::FRONT);
        pref->SetBootMessage(false);
        pref->SetBootAnnounce(false); // as after a power-on: the first start is silent
        pref->TurnOnPower();
        Singleton<vk::Sound>::Inst()->Init();
        dvr = Singleton<vk::CMainDvr>::Inst();
        dvr->Initialize(true);
        Singleton<vk::UITimer>::Inst()->Start();
        view = std::make_shared<CLiveview>(WND::LIVEVIEW);
        dvr->RegisterHandler(WND::LIVEVIEW, view);
        dvr->RegisterDVRHandler();
        dvr->SetPage(WND::LIVEVIEW, 0);
        ASSERT_TRUE(PumpUntil(Is(WND::LIVEVIEW, WM::INIT), 2000));
    }

    void InsertCard()
    {
        ASSERT_EQ(Shell(CardTool() + " make /tmp/sd.img 8192"), 0) << kFault;
        ASSERT_EQ(Shell(CardTool() + " attach sd /tmp/sd.img"), 0) << kFault;
        ASSERT_EQ(Shell(std::string(CARDFORM) + " /dev/mmcblk1 wqhd fhd 30 30 sd sd mstar > /tmp/cardform.txt"), 0)
            << kFault;
        ASSERT_EQ(Shell("mkdir -p /mnt/extsd && mount /dev/mmcblk1p1 /mnt/extsd/"), 0) << kFault;
    }

    void TearDown() override
    {
        if (dvr == nullptr)
            return;
        // Leave no recording running behind the end of the process.
        Post(WND::LIVEVIEW, WM::CLOSE, WND::DUMMY);
        PumpFor(300);
        dvr->Finalize();
    }

    static std::function<bool(const ipc_msg_t&)> Is(int wnd, int cmd, int param1 = -1)
    {
        return [=](const ipc_msg_t& m) { return m.wnd == wnd && m.cmd == cmd && (param1 < 0 || m.param1 == param1); };
    }

    static std::function<bool(const ipc_msg_t&)> Timer(int tid) { return Is(WND::LIVEVIEW, WM::TIMER, tid); }

    void Post(int wnd, int cmd, int param1 = 0, int param2 = 0, void* ptr = nullptr)
    {
        vk::UIQueue::Inst()->SendMessage(wnd, cmd, param1, param2, ptr);
    }

    // One message as the run mode's loop handles it; what only the run mode
    // itself would act on is kept and not acted on.
    void Dispatch(ipc_msg_t& msg)
    {
        if (msg.cmd == WM::CHANGE_PAGE)
            dvr->SetPage(WND::ID(msg.param1), msg.param2);
        else if (msg.wnd != WND::CMAIN_DVR && msg.cmd != WM::REBOOT && msg.cmd != WM::SHUTDOWN)
            dvr->OnDefault(msg);
    }

    // Handles messages until one that matches has been handled; false on time-out.
    bool PumpUntil(const std::function<bool(const ipc_msg_t&)>& done, int timeoutMs)
    {
        long long end = NowMs() + timeoutMs;
        while (NowMs() < end) {
            ipc_msg_t msg {};
            if (vk::UIQueue::Inst()->RecvMessage(msg, 20) <= 0)
                continue;
            Dispatch(msg);
            seen.push_back({ msg, NowMs() });
            if (done(msg))
                return true;
        }
        return false;
    }

    // Whether a message that matches has been handled, pumping until one is.
    bool Handled(const std::function<bool(const ipc_msg_t&)>& match, int timeoutMs)
    {
        return SeenCount(match) > 0 || PumpUntil(match, timeoutMs);
    }

    void PumpFor(int ms)
    {
        PumpUntil([](const ipc_msg_t&) { return false; }, ms);
    }

    size_t SeenCount(const std::function<bool(const ipc_msg_t&)>& match) const
    {
        return static_cast<size_t>(std::count_if(seen.begin(), seen.end(), [&](const Seen& s) { return match(s.msg); }));
    }

    void Button(int param1, int param2 = 0, void* ptr = nullptr)
    {
        Post(WND::LIVEVIEW, WM::BUTTON, param1, param2, ptr);
        PumpUntil(Is(WND::LIVEVIEW, WM::BUTTON, param1), 1000);
        PumpFor(100);
    }

    // Power on to continuous recording: the start delay, then the start itself.
    void StartNormal()
    {
        ASSERT_TRUE(PumpUntil(Is(WND::LIVEVIEW, WM::START_NORMAL_MODE), 8000));
        ASSERT_EQ(view->State(), CLiveview::NORMAL) << kFault;
        ASSERT_TRUE(Running(Normal, true));
    }

    // Recording, an event asked while the last one's file is still being
    // closed: its start waits for it.
    void EventWaitingForTheLastOnesFile()
    {
        ASSERT_NO_FATAL_FAILURE(Boot());
        ASSERT_NO_FATAL_FAILURE(StartNormal());
        Post(WND::LIVEVIEW, WM::START_EVENT_RECORD);
        ASSERT_TRUE(PumpUntil(Is(WND::LIVEVIEW, WM::START_EVENT_RECORD), 1000));
        ASSERT_TRUE(Running(Event, true));
        Post(WND::LIVEVIEW, WM::STOP_EVENT_RECORD);
        ASSERT_TRUE(PumpUntil(Is(WND::LIVEVIEW, WM::STOP_EVENT_RECORD), 1000));
        // Its file is closed over a second at least: the next start waits for it.
        // A pause before its first key unit ends it once that is in.
        vk::PauseBoth(Event);
        ASSERT_TRUE(Running(Event, false, 15000));
        ASSERT_NE(BmWorks::Inst()->bmMux[Front].pGstPipeline[Event], nullptr) << "the machine closed the file too soon";
        Post(WND::LIVEVIEW, WM::START_EVENT_RECORD);
        ASSERT_TRUE(PumpUntil(Is(WND::LIVEVIEW, WM::START_EVENT_RECORD), 1000));
        ASSERT_TRUE(view->Record().event) << kFault;
    }

    // Handles messages until the condition holds; false on time-out.
    bool Eventually(const std::function<bool()>& holds, int timeoutMs)
    {
        long long end = NowMs() + timeoutMs;
        do {
            if (holds())
                return true;
            PumpFor(50);
        } while (NowMs() < end);
        return false;
    }

    // Waits for the engine to run (or not run) a record type on every camera.
    bool Running(RecordType type, bool on, int timeoutMs = 3000)
    {
        BmWorks* engine = BmWorks::Inst();
        return Eventually([&] {
            bool front = engine->bmMux[Front].IsRunRecord(type);
            bool rear = engine->bmMux[Rear].IsRunRecord(type);
            return on ? front && rear : !front && !rear;
        }, timeoutMs);
    }

    // Whether a clip was handed to the player exactly n times; the player runs
    // in the background, so a slow machine gets time to show the calls.
    bool PlayedTimes(const std::string& clip, size_t n)
    {
        PumpFor(300);
        for (int waited = 0; waited < 3000 && Count(ShimLog(), clip) < n; waited += 100)
            PumpFor(100);
        return Count(ShimLog(), clip) == n;
    }

    // The fault mark where a clip was played more often than n times: fewer
    // is a machine too slow to show the calls.
    static const char* PlayedOver(const std::string& clip, size_t n)
    {
        return Count(ShimLog(), clip) > n ? kFault : "";
    }

    bool Led(uint32_t bits) const { return (Singleton<vk::LED>::Inst()->State() & bits) == bits; }
    obj_common* Object(int id) { return vk::Resource::Inst()->GetStateComponent(WND::LIVEVIEW, id); }
    bool Shown(int id) { return Object(id)->IsShown(); }
    std::string Text(int id) { return static_cast<obj_text*>(Object(id))->text_ptr; }

    // Milliseconds left of a timer of the live view; -1 when none is armed.
    static long long Left(TIMER::ID tid) { return Singleton<vk::UITimer>::Inst()->Remaining(WND::LIVEVIEW, tid); }

    // The length a timer was armed for by a message posted at `postedMs`: the
    // time since then counts back in, so a slow machine reads no less.
    static long long ArmedMs(TIMER::ID tid, long long postedMs)
    {
        long long left = Left(tid);
        return left < 0 ? -1 : left + (NowMs() - postedMs);
    }

    // The timer runs out now rather than after its real seconds.
    void Expire(TIMER::ID tid)
    {
        Singleton<vk::UITimer>::Inst()->Kill(WND::LIVEVIEW, tid);
        Post(WND::LIVEVIEW, WM::TIMER, tid);
        PumpUntil(Timer(tid), 1000);
    }

    // One overlay update now, and the repaint it asks for.
    void UpdateView()
    {
        Post(WND::LIVEVIEW, WM::TIMER, TIMER::UPDATE_VIEW);
        PumpUntil(Timer(TIMER::UPDATE_VIEW), 1000);
        PumpUntil(Is(WND::LIVEVIEW, WM::PAINT), 1000);
    }

    // Without a card the view opens on the no-card box; out of the way of what is looked at.
    void DismissNoCardBox()
    {
        Singleton<vk::UITimer>::Inst()->Kill(WND::LIVEVIEW, TIMER::SDCARD_REMOVED_WARNING);
        Expire(TIMER::HIDE_MESSAGE_BOX);
    }

    static std::string ScreenshotDir()
    {
        std::string dir = Binary() + "/screenshots/liveview";
        Shell("mkdir -p " + dir);
        return dir;
    }

    bool SaveScreen(const std::string& name)
    {
        return soc::VoSaveScreenPng((ScreenshotDir() + "/" + name).c_str(), vk::Resource::Inst()->GetHandle()->window);
    }

    vk::Pref* pref = nullptr;
    vk::CMainDvr* dvr = nullptr;
    std::shared_ptr<CLiveview> view;
    std::vector<Seen> seen;
};

TEST_F(Liveview, PowerOnIsIdleThenNormalOnBothCamerasSilentlyAfterTheStartDelay)
{
    // The start timer is armed while the run mode boots, which takes its while.
    long long opened = NowMs();
    ASSERT_NO_FATAL_FAILURE(Boot());
    EXPECT_EQ(view->State(), CLiveview::IDLE) << kFault;
    EXPECT_FALSE(BmWorks::Inst()->IsRunRecord(Normal)) << kFault;
    ASSERT_NO_FATAL_FAILURE(StartNormal());
    EXPECT_GE(NowMs() - opened, 3400) << kFault << "the 3500 ms start delay";
    EXPECT_TRUE(Led(vk::LED::RECORDING)) << kFault;
    EXPECT_FALSE(Led(vk::LED::ERROR)) << kFault;
    EXPECT_TRUE(PlayedTimes("V_recording_begins", 0)) << kFault << "the first start after power-on is silent";
    auto paired = [](const ipc_msg_t&) { return Recordings("NORMAL", "NORM", 'F') > 0 && Recordings("NORMAL", "NORM", 'R') > 0; };
    EXPECT_TRUE(PumpUntil(paired, 10000))
        << "a front and a rear file claimed from the pool";

    // Leaving and re-entering continuous recording plays the prompt from now on.
    Post(WND::LIVEVIEW, WM::STOP_NORMAL_MODE);
    ASSERT_TRUE(PumpUntil(Is(WND::LIVEVIEW, WM::STOP_NORMAL_MODE), 1000));
    EXPECT_EQ(view->State(), CLiveview::IDLE) << kFault;
    EXPECT_FALSE(Led(vk::LED::RECORDING)) << kFault;
    EXPECT_TRUE(Running(Normal, false));
    Post(WND::LIVEVIEW, WM::START_NORMAL_MODE);
    ASSERT_TRUE(PumpUntil(Is(WND::LIVEVIEW, WM::START_NORMAL_MODE), 1000));
    EXPECT_TRUE(PlayedTimes("V_recording_begins", 1)) << PlayedOver("V_recording_begins", 1);
}

TEST_F(Liveview, ShockStartsOneEventThatLastsItsTimerAndSignalsWithinASecondAreIgnored)
{
    ASSERT_NO_FATAL_FAILURE(Boot());
    ASSERT_NO_FATAL_FAILURE(StartNormal());
    Post(WND::LIVEVIEW, WM::GSENSOR_SIGNAL);
    ASSERT_TRUE(PumpUntil(Is(WND::LIVEVIEW, WM::START_EVENT_RECORD), 2000));
    long long eventStart = NowMs();
    uint64_t accepted = BmClock::Inst()->Msec(); // the signal was taken at or before this

    // Signals less than a second after the accepted one start nothing.
    for (int i = 0; i < 3; ++i) {
        Post(WND::LIVEVIEW, WM::GSENSOR_SIGNAL);
        ASSERT_TRUE(PumpUntil(Is(WND::LIVEVIEW, WM::GSENSOR_SIGNAL), 1000));
    }
    ASSERT_LT(BmClock::Inst()->Msec(), accepted + 1000) << "the machine was too slow to signal within the second";
    EXPECT_TRUE(view->Record().event) << kFault;
    EXPECT_TRUE(Running(Event, true));
    EXPECT_TRUE(Led(vk::LED::EVENT_RECORDING)) << kFault;
    EXPECT_TRUE(Shown(CLiveview::MESSAGE_BOX)) << kFault;
    EXPECT_EQ(static_cast<obj_text*>(Object(CLiveview::MSG_1))->text_id, vk::STR::SHAKE_DETECTION) << kFault;
    EXPECT_TRUE(PlayedTimes("S_eventrec", 1)) << PlayedOver("S_eventrec", 1);
    EXPECT_EQ(SeenCount(Is(WND::LIVEVIEW, WM::START_EVENT_RECORD)), 1u) << kFault;

    // One more than a second after it: a second request (refused while the first event runs).
    while (BmClock::Inst()->Msec() <= accepted + 1000)
        PumpFor(20);
    Post(WND::LIVEVIEW, WM::GSENSOR_SIGNAL);
    ASSERT_TRUE(PumpUntil(Is(WND::LIVEVIEW, WM::START_EVENT_RECORD), 1000));
    EXPECT_EQ(SeenCount(Is(WND::LIVEVIEW, WM::START_EVENT_RECORD)), 2u) << kFault;
    EXPECT_TRUE(view->Record().event) << kFault;

    // The event ends by its 20 s timer.
    ASSERT_TRUE(PumpUntil(Is(WND::LIVEVIEW, WM::STOP_EVENT_RECORD), 23000));
    long long lasted = NowMs() - eventStart;
    EXPECT_GE(lasted, 19500) << kFault;
    EXPECT_LE(lasted, 22000);
    EXPECT_EQ(SeenCount(Timer(TIMER::EVENT_RECORD_END)), 1u) << kFault;
    EXPECT_FALSE(view->Record().event) << kFault;
    EXPECT_FALSE(Led(vk::LED::EVENT_RECORDING)) << kFault;
    EXPECT_TRUE(Led(vk::LED::RECORDING)) << kFault;
    EXPECT_GE(Recordings("EVENT", "EVEN", 'F'), 1u) << kFault;
}

TEST_F(Liveview, EventStopsTheManualRecordingFirstAndStrayStopsAreIgnored)
{
    ASSERT_NO_FATAL_FAILURE(Boot());
    ASSERT_NO_FATAL_FAILURE(StartNormal());
    Post(WND::LIVEVIEW, WM::START_MANUAL_RECORD);
    ASSERT_TRUE(PumpUntil(Is(WND::LIVEVIEW, WM::START_MANUAL_RECORD), 1000));
    EXPECT_TRUE(view->Record().manual) << kFault;
    EXPECT_TRUE(Running(Manual, true));
    EXPECT_TRUE(Led(vk::LED::MANUAL_RECORDING)) << kFault;

    Post(WND::LIVEVIEW, WM::START_EVENT_RECORD);
    ASSERT_TRUE(PumpUntil(Is(WND::LIVEVIEW, WM::STOP_MANUAL_RECORD), 1000));
    ASSERT_TRUE(PumpUntil(Is(WND::LIVEVIEW, WM::START_EVENT_RECORD), 1000));
    EXPECT_FALSE(view->Record().manual) << kFault;
    EXPECT_TRUE(view->Record().event) << kFault;
    EXPECT_TRUE(Running(Manual, false));
    EXPECT_TRUE(Running(Event, true));
    EXPECT_FALSE(Led(vk::LED::MANUAL_RECORDING)) << kFault;
    EXPECT_TRUE(Led(vk::LED::EVENT_RECORDING)) << kFault;

    // Stops queued twice for one recording: the second finds its flag clear.
    for (int cmd : { WM::STOP_EVENT_RECORD, WM::STOP_EVENT_RECORD, WM::STOP_MANUAL_RECORD }) {
        Post(WND::LIVEVIEW, cmd);
        ASSERT_TRUE(PumpUntil(Is(WND::LIVEVIEW, cmd), 1000));
    }
    EXPECT_FALSE(view->Record().event) << kFault;
    EXPECT_FALSE(Led(vk::LED::EVENT_RECORDING | vk::LED::MANUAL_RECORDING)) << kFault;
    EXPECT_EQ(view->State(), CLiveview::NORMAL) << kFault;
    EXPECT_TRUE(Running(Normal, true));
}

// Only the key is looked at here: what the engine and the loop do around it
// takes what a busy machine gives it, with waits that guard against a hang.
TEST_F(Liveview, MenuKeyFirstWakesHidesOrWaitsThenStopsRecordingAndOpensTheMenu)
{
    const int HANG_MS = 30000;
    ASSERT_NO_FATAL_FAILURE(Boot());
    ASSERT_TRUE(PumpUntil(Is(WND::LIVEVIEW, WM::START_NORMAL_MODE), HANG_MS));
    // The 2 s after the start in which the key is refused last until the case
    // ends them, however long the engine then takes to run.
    long long refusedMs = Left(TIMER::PREVENT_TO_OPEN_MENU);
    Singleton<vk::UITimer>::Inst()->Kill(WND::LIVEVIEW, TIMER::PREVENT_TO_OPEN_MENU);
    EXPECT_GT(refusedMs, 0);
    EXPECT_LE(refusedMs, 2000);
    ASSERT_TRUE(Running(Normal, true, HANG_MS));
    struct Step {
        const char* name;
        std::function<void()> setup;
        int opened; // the window asked for, 0: none
    } const steps[] = {
        { "within 2 s of the start", [] {}, 0 },
        { "LCD off",
          [this] {
              Expire(TIMER::PREVENT_TO_OPEN_MENU);
              dvr->TurnOffLcd();
          },
          0 },
        { "clock shown", [this] { Post(WND::LIVEVIEW, WM::TIMER, TIMER::CHANGE_VIEW); }, 0 },
        { "security lock", [this] { pref->SetSecurity(vk::SYSTEM::SECURITY::ON, "1234"); }, WND::MENU_PW },
    };
    for (const Step& step : steps) {
        step.setup();
        size_t closes = SeenCount(Is(WND::LIVEVIEW, WM::CLOSE));
        Button(PARAM1::KEY_MENU);
        if (step.opened == 0) {
            PumpFor(200);
            EXPECT_EQ(SeenCount(Is(WND::LIVEVIEW, WM::CLOSE)), closes) << step.name;
            EXPECT_EQ(view->State(), CLiveview::NORMAL) << step.name;
        } else {
            EXPECT_TRUE(Handled(Is(step.opened, WM::INIT), HANG_MS)) << step.name;
            EXPECT_EQ(SeenCount(Is(WND::LIVEVIEW, WM::STOP_NORMAL_MODE)), 1u) << step.name;
            EXPECT_EQ(SeenCount(Is(WND::LIVEVIEW, WM::CLOSE, step.opened)), 1u) << step.name;
            EXPECT_TRUE(Running(Normal, false, HANG_MS)) << step.name;
        }
    }
    EXPECT_TRUE(dvr->IsLcdOn()) << "the key turned the LCD on";
    EXPECT_FALSE(Shown(CLiveview::CLOCK_BG)) << "the key hid the clock";

    // Without the lock the key opens the main menu, after the recordings stop.
    pref->SetSecurity(vk::SYSTEM::SECURITY::OFF, "1234");
    dvr->SetPage(WND::LIVEVIEW, 0);
    ASSERT_TRUE(PumpUntil(Is(WND::LIVEVIEW, WM::START_NORMAL_MODE), HANG_MS));
    Expire(TIMER::PREVENT_TO_OPEN_MENU);
    ASSERT_TRUE(Running(Normal, true, HANG_MS));
    Post(WND::LIVEVIEW, WM::START_MANUAL_RECORD);
    ASSERT_TRUE(PumpUntil(Is(WND::LIVEVIEW, WM::START_MANUAL_RECORD), HANG_MS));
    Button(PARAM1::KEY_MENU);
    ASSERT_TRUE(Handled(Is(WND::MAINMENU, WM::INIT), HANG_MS));
    EXPECT_EQ(SeenCount(Is(WND::LIVEVIEW, WM::CLOSE, WND::MAINMENU)), 1u);
    EXPECT_GE(SeenCount(Is(WND::LIVEVIEW, WM::STOP_MANUAL_RECORD)), 1u);
    EXPECT_TRUE(Running(Normal, false, HANG_MS));
    EXPECT_TRUE(Running(Manual, false, HANG_MS));
    EXPECT_FALSE(Led(vk::LED::RECORDING | vk::LED::MANUAL_RECORDING));
    EXPECT_TRUE(Led(vk::LED::MENU));
}

TEST_F(Liveview, CloseToItselfIsRefusedAndCloseToTheBlankWindowLeavesTheLcdOff)
{
    ASSERT_NO_FATAL_FAILURE(Boot());
    ASSERT_NO_FATAL_FAILURE(StartNormal());
    Post(WND::LIVEVIEW, WM::CLOSE, WND::LIVEVIEW, WND::LIVEVIEW);
    PumpFor(300);
    EXPECT_EQ(SeenCount(Is(WND::LIVEVIEW, WM::CHANGE_PAGE)), 0u) << kFault;
    EXPECT_EQ(view->State(), CLiveview::NORMAL) << kFault;
    EXPECT_TRUE(Running(Normal, true));

    dvr->TurnOffLcd();
    Post(WND::LIVEVIEW, WM::CLOSE, WND::DUMMY, 0);
    ASSERT_TRUE(PumpUntil(Is(WND::DUMMY, WM::INIT), 1000));
    EXPECT_EQ(dvr->CurrentWindow(), WND::DUMMY) << kFault;
    EXPECT_FALSE(dvr->IsLcdOn()) << kFault;
    EXPECT_EQ(view->State(), CLiveview::IDLE) << kFault;
    EXPECT_TRUE(Running(Normal, false));
    EXPECT_FALSE(Led(vk::LED::RECORDING)) << kFault;

    // Keys are dead on the blank window.
    Post(WND::DUMMY, WM::BUTTON, PARAM1::KEY_MENU, 0);
    PumpFor(200);
    EXPECT_EQ(dvr->CurrentWindow(), WND::DUMMY) << kFault;
}

TEST_F(Liveview, ViewKeyCyclesFrontRearBothOnlyWithARearCamera)
{
    ASSERT_NO_FATAL_FAILURE(Boot(false));
    struct {
        const char* status;
        int expected;
        const char* icon;
    } const presses[] = {
        { "0", 1, "live_ico_pip_r.png" },
        { "0", 2, "live_ico_pip.png" },
        { "0", 0, "live_ico_pip_f.png" },
        { "8", 0, "live_ico_pip_f.png" }, // no rear camera: nothing changes
    };
    // Reading the decoder's status touches no card: a "sync" first on PATH
    // counts any that the keys start.
    ASSERT_EQ(Shell("mkdir -p /tmp/counted && printf '#!/bin/sh\\necho >> /tmp/syncs\\n' > /tmp/counted/sync"
                    " && chmod +x /tmp/counted/sync"),
              0);
    std::string path = std::getenv("PATH");
    setenv("PATH", ("/tmp/counted:" + path).c_str(), 1);
    for (const auto& p : presses) {
        Shell(std::string("echo ") + p.status + " > /sys/devices/tp2825b/status");
        Button(PARAM1::KEY_DOWN);
        EXPECT_EQ(pref->GetView(), p.expected) << p.icon;
        EXPECT_EQ(BmWorks::Inst()->GetVideoOutConfig(), p.expected) << p.icon;
        EXPECT_EQ(static_cast<obj_button*>(Object(CLiveview::BTN_VIEW))->image_normal,
                  vk::Resource::Inst()->GetSurface(p.icon));
    }
    setenv("PATH", path.c_str(), 1);
    EXPECT_NE(access("/tmp/syncs", F_OK), 0) << "the rear camera's check synced the card";
}

void* Reading(int x, int y)
{
    return reinterpret_cast<void*>(static_cast<uintptr_t>(x) << 16 | static_cast<uintptr_t>(y));
}

TEST_F(Liveview, SixPreTouchesEnterCalibrationAndANarrowOneStoresTheDefault)
{
    ASSERT_NO_FATAL_FAILURE(Boot(false));
    for (int i = 1; i <= 5; ++i)
        Button(PARAM1::TOUCH_PRE, 0, Reading(10, 10));
    EXPECT_FALSE(Shown(CLiveview::LCD_CAL_BG)) << "five pre-touches are not enough";
    ASSERT_TRUE(PumpUntil(Timer(TIMER::CONTINUOUS_TOUCH), 4000)) << "the pre-touch window runs out";
    struct {
        const char* name;
        std::vector<std::pair<int, int>> corners; // upper-left, upper-right, lower-left, lower-right, centre
        int startX, startY, endX, endY;
    } const cases[] = {
        { "wide", { { 400, 300 }, { 3600, 320 }, { 420, 3500 }, { 3620, 3480 }, { 2000, 1900 } },
          410 - 421, 310 - 722, 3610 + 421, 3490 + 722 },
        { "narrow", { { 400, 300 }, { 600, 320 }, { 420, 3500 }, { 620, 3480 }, { 500, 1900 } },
          vk::Pref::DEF_TOUCH_SENSOR_START_X, vk::Pref::DEF_TOUCH_SENSOR_START_Y, vk::Pref::DEF_TOUCH_SENSOR_END_X,
          vk::Pref::DEF_TOUCH_SENSOR_END_Y },
    };
    for (const auto& c : cases) {
        for (int i = 1; i <= 6; ++i)
            Button(PARAM1::TOUCH_PRE, 0, Reading(10, 10));
        ASSERT_TRUE(Shown(CLiveview::LCD_CAL_BG)) << "the sixth pre-touch enters calibration: " << c.name;
        ASSERT_TRUE(Shown(CLiveview::LCD_CAL_UL)) << c.name;
        for (const auto& corner : c.corners)
            Button(PARAM1::TOUCH_PRE, 0, Reading(corner.first, corner.second));
        EXPECT_FALSE(Shown(CLiveview::LCD_CAL_BG)) << c.name;
        int sx, sy, ex, ey;
        pref->GetLcdCalibrationData(&sx, &sy, &ex, &ey);
        EXPECT_EQ(sx, c.startX) << c.name;
        EXPECT_EQ(sy, c.startY) << c.name;
        EXPECT_EQ(ex, c.endX) << c.name;
        EXPECT_EQ(ey, c.endY) << c.name;
    }
}

TEST_F(Liveview, ParkingEntryPassesThroughIdleAndTheNoticeRecordsOnMotionAndLeavesWithTheAlarmSummary)
{
    ASSERT_NO_FATAL_FAILURE(Boot());
    ASSERT_NO_FATAL_FAILURE(StartNormal());
    dvr->SetParkingMode(); // ignition off
    Post(WND::LIVEVIEW, WM::START_PARKING_MODE);
    ASSERT_TRUE(PumpUntil(Is(WND::LIVEVIEW, WM::STOP_NORMAL_MODE), 1000));
    ASSERT_TRUE(PumpUntil(Timer(TIMER::START_PARKING_MODE), 1000));
    EXPECT_EQ(view->State(), CLiveview::IDLE) << kFault;
    EXPECT_TRUE(Shown(CLiveview::MSG_1)) << kFault;
    EXPECT_EQ(static_cast<obj_text*>(Object(CLiveview::MSG_1))->text_id, vk::STR::ENTER_PARKING_MODE) << kFault;
    long long notice = NowMs();
    ASSERT_TRUE(PumpUntil(Timer(TIMER::START_PARKING_MODE2), 3000));
    EXPECT_GE(NowMs() - notice, 1900) << kFault << "the 2 s notice";
    ASSERT_TRUE(PumpUntil(Is(WND::LIVEVIEW, WM::START_PARKING_MODE), 1000));
    EXPECT_EQ(view->State(), CLiveview::PARKING) << kFault;
    EXPECT_TRUE(Led(vk::LED::PARKING_MODE)) << kFault;
    EXPECT_FALSE(Led(vk::LED::RECORDING)) << kFault;
    EXPECT_TRUE(vk::RecContoller::DoesLiveviewEnterParkingMode()) << kFault;
    EXPECT_FALSE(dvr->IsLcdOn()) << kFault;
    EXPECT_TRUE(PlayedTimes("V_parking_mode", 1)) << PlayedOver("V_parking_mode", 1);

    // A manual request as the mode turned to parking is ignored.
    Post(WND::LIVEVIEW, WM::START_MANUAL_RECORD);
    ASSERT_TRUE(PumpUntil(Is(WND::LIVEVIEW, WM::START_MANUAL_RECORD), 1000));
    EXPECT_FALSE(view->Record().manual) << kFault;
    EXPECT_TRUE(Running(Manual, false));

    Post(WND::LIVEVIEW, WM::START_PARKING_RECORD);
    ASSERT_TRUE(PumpUntil(Is(WND::LIVEVIEW, WM::START_PARKING_RECORD), 1000));
    EXPECT_TRUE(view->Record().motion) << kFault;
    EXPECT_TRUE(Running(Parking, true));
    EXPECT_TRUE(Led(vk::LED::PARKING_RECORDING)) << kFault;

    // Ignition on: out of parking, the alarm summary, and normal recording after 3 s.
    dvr->SetNormalMode();
    Post(WND::LIVEVIEW, WM::STOP_PARKING_MODE, 1);
    ASSERT_TRUE(PumpUntil(Is(WND::LIVEVIEW, WM::STOP_PARKING_MODE), 1000));
    EXPECT_EQ(view->State(), CLiveview::IDLE) << kFault;
    EXPECT_TRUE(Shown(CLiveview::ALARM_BG)) << kFault;
    EXPECT_FALSE(vk::RecContoller::DoesLiveviewEnterParkingMode()) << kFault;
    EXPECT_FALSE(Led(vk::LED::PARKING_MODE)) << kFault;
    ASSERT_TRUE(PumpUntil(Is(WND::LIVEVIEW, WM::STOP_PARKING_RECORD), 1000));
    EXPECT_TRUE(Running(Parking, false));
    EXPECT_FALSE(Led(vk::LED::PARKING_RECORDING)) << kFault;
    ASSERT_NO_FATAL_FAILURE(StartNormal());
    EXPECT_GE(Recordings("PARKING", "PARK", 'F'), 1u) << kFault;
}

TEST_F(Liveview, MotionStartsAParkingRecordingInAnyMode)
{
    ASSERT_NO_FATAL_FAILURE(Boot());
    struct {
        const char* name;
        bool normal;
    } const modes[] = { { "idle", false }, { "normal", true } };
    for (const auto& mode : modes) {
        if (mode.normal) {
            ASSERT_NO_FATAL_FAILURE(StartNormal());
        }
        ASSERT_EQ(view->State(), mode.normal ? CLiveview::NORMAL : CLiveview::IDLE) << kFault << mode.name;
        Post(WND::LIVEVIEW, WM::START_PARKING_RECORD);
        ASSERT_TRUE(PumpUntil(Is(WND::LIVEVIEW, WM::START_PARKING_RECORD), 1000)) << mode.name;
        EXPECT_TRUE(view->Record().motion) << kFault << mode.name;
        EXPECT_TRUE(Running(Parking, true)) << mode.name;
        Post(WND::LIVEVIEW, WM::STOP_PARKING_RECORD);
        ASSERT_TRUE(PumpUntil(Is(WND::LIVEVIEW, WM::STOP_PARKING_RECORD), 1000)) << mode.name;
        EXPECT_TRUE(Running(Parking, false)) << mode.name;
    }
}

TEST_F(Liveview, ParkingRecoveryStartEntersParkingSilently)
{
    ASSERT_EQ(Shell("echo 1234 > /tmp/pr"), 0) << kFault;
    ASSERT_NO_FATAL_FAILURE(Boot());
    EXPECT_FALSE(Singleton<vk::CMain>::Inst()->IsParkingRecoveryMode()) << kFault << "the recovery is taken once";
    ASSERT_TRUE(PumpUntil(Is(WND::LIVEVIEW, WM::START_PARKING_MODE), 6000));
    EXPECT_EQ(view->State(), CLiveview::PARKING) << kFault;
    EXPECT_TRUE(PlayedTimes("V_parking_mode", 0)) << kFault;
    EXPECT_TRUE(Led(vk::LED::PARKING_MODE)) << kFault;
}

// The front splits and names its file; the rear's muxer, held at that split
// past the pairing window, names its own file seconds later: the two halves
// of one minute carry one stamp, as the first files of the start do.
TEST_F(Liveview, ASplitsRearNamedPastThePairingWindowCarriesTheFrontsStamp)
{
    ASSERT_NO_FATAL_FAILURE(Boot());
    ASSERT_NO_FATAL_FAILURE(StartNormal());
    BmMux& front = BmWorks::Inst()->bmMux[Front];
    BmMux& rear = BmWorks::Inst()->bmMux[Rear];
    auto named = [](char camera) { return Stamps("NORMAL", "NORM", camera); };
    // The front's split splits the rear's file once that is well under way.
    auto underWay = [&] {
        bool far = false;
        OnEngine([&] {
            const BmRecording* r = rear.Recording(Normal);
            far = r != nullptr && r->mFileBeginPts != 0 && r->mLastKeyFedPts > r->mFileBeginPts + 12 * GST_SECOND
                && BmClock::Inst()->Sec() > rear.mNormalSplitTime + 12;
        });
        return far && named('F').size() == 1 && named('R').size() == 1;
    };
    ASSERT_TRUE(Eventually(underWay, 60000)) << "the first pair named and its rear file 12 s under way";
    GstPad* held = nullptr;
    gulong hold = 0;
    OnEngine([&] {
        GstElement* muxer = gst_bin_get_by_name(GST_BIN(rear.pGstPipeline[Normal]), "qtmux_Normal_Rear");
        held = gst_element_get_static_pad(muxer, "src");
        hold = gst_pad_add_probe(held, GST_PAD_PROBE_TYPE_BLOCK_DOWNSTREAM,
                                 [](GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_OK; }, nullptr, nullptr);
        gst_object_unref(muxer);
        front.SplitNow();
    });
    ASSERT_TRUE(Eventually([&] { return named('F').size() == 2; }, 15000)) << "the front's split named";
    // Past the pairing window by more than a second, within the bound of a stuck muxer.
    PumpFor(4500);
    std::set<std::string> rearBefore = named('R');
    gst_pad_remove_probe(held, hold);
    gst_object_unref(held);
    EXPECT_EQ(rearBefore.size(), 1u) << kFault << "the rear named its split while its muxer was held";
    ASSERT_TRUE(Eventually([&] { return named('R').size() == 2; }, 20000)) << "the rear's split named";
    EXPECT_EQ(named('F'), named('R')) << kFault << "a front and a rear file of one stamp for each half of the drive";
}

// After a recording error the engine has ended the recording that failed,
// and the live view ends that one only. A failed loop starts again, and its
// state, LEDs and files follow; an event goes on to its own end, its flag
// and LED kept: an error of the loop (a card that held it up) does not cut
// it short. An event that failed itself ends, and the loop goes on.
TEST_F(Liveview, RecordingErrorsRestartTheLoopAndEndNoEventThatStillRuns)
{
    ASSERT_NO_FATAL_FAILURE(Boot());
    ASSERT_NO_FATAL_FAILURE(StartNormal());
    auto restart = [] { vk::UIQueue::Inst()->SendMessage(WND::LIVEVIEW, WM::RECORD_RESTART, 0, 0, nullptr); };
    const struct {
        const char* name;
        std::function<void()> report;
        bool eventGoesOn;
        bool loopRestarts;
    } errors[] = {
        { "a write error counted by the run mode", restart, true, true },
        { "the loop's new file created", [] { vk::CallbackError(Front, Normal, NewFileCreated, "/mnt/extsd/NORMAL/x"); },
            true, true },
        // The run mode counts it a second later, once the engine has ended the event.
        { "the event's write error counted by the run mode",
            [&] {
                vk::CallbackError(Front, Event, FileWriteFailed, "/mnt/extsd/EVENT/x");
                // Not counted before the engine ended it: the checks after would fail for that alone.
                ASSERT_TRUE(Running(Event, false));
                restart();
            },
            false, false },
    };
    for (const auto& e : errors) {
        Post(WND::LIVEVIEW, WM::START_EVENT_RECORD);
        ASSERT_TRUE(PumpUntil(Is(WND::LIVEVIEW, WM::START_EVENT_RECORD), 1000)) << e.name;
        ASSERT_TRUE(Running(Event, true)) << e.name;
        size_t before = Recordings("NORMAL", "NORM", 'F');
        e.report();
        ASSERT_TRUE(PumpUntil(Is(WND::LIVEVIEW, WM::RECORD_RESTART), 1000)) << e.name;
        EXPECT_EQ(view->State(), e.loopRestarts ? CLiveview::IDLE : CLiveview::NORMAL) << kFault << e.name;
        EXPECT_NE(Led(vk::LED::RECORDING), e.loopRestarts) << kFault << e.name;
        EXPECT_TRUE(Running(Normal, !e.loopRestarts)) << e.name;
        EXPECT_EQ(view->Record().event, e.eventGoesOn) << kFault << e.name;
        EXPECT_EQ(Led(vk::LED::EVENT_RECORDING), e.eventGoesOn) << kFault << e.name;
        EXPECT_TRUE(Running(Event, e.eventGoesOn)) << e.name;
        if (e.loopRestarts) {
            ASSERT_TRUE(PumpUntil(Is(WND::LIVEVIEW, WM::START_NORMAL_MODE), 3000)) << e.name;
            EXPECT_TRUE(PumpUntil([&](const ipc_msg_t&) { return Recordings("NORMAL", "NORM", 'F') > before; }, 10000))
                << e.name << ": recording goes on into a new file";
        } else {
            EXPECT_FALSE(PumpUntil(Is(WND::LIVEVIEW, WM::START_NORMAL_MODE), 2000)) << kFault << e.name;
        }
        EXPECT_EQ(view->State(), CLiveview::NORMAL) << kFault << e.name;
        EXPECT_TRUE(Running(Normal, true)) << e.name;
        EXPECT_TRUE(Led(vk::LED::RECORDING)) << kFault << e.name;
        // The next case starts an event of its own once this one has ended.
        if (view->Record().event) {
            Post(WND::LIVEVIEW, WM::STOP_EVENT_RECORD);
            ASSERT_TRUE(PumpUntil(Is(WND::LIVEVIEW, WM::STOP_EVENT_RECORD), 1000)) << e.name;
        }
        ASSERT_TRUE(Running(Event, false, 30000)) << kFault << e.name;
    }
}

// An event asked while the last one's file is still being closed waits for
// it; an error of the loop meanwhile does not cancel it: once that file is
// closed the engine records the event, and the live view shows it all along.
TEST_F(Liveview, AnEventThatWaitsForTheLastOnesFileIsRecordedThroughALoopRestart)
{
    ASSERT_NO_FATAL_FAILURE(EventWaitingForTheLastOnesFile());
    vk::CallbackError(Front, Normal, NewFileCreated, "/mnt/extsd/NORMAL/x");
    ASSERT_TRUE(PumpUntil(Is(WND::LIVEVIEW, WM::RECORD_RESTART), 1000));
    EXPECT_TRUE(view->Record().event) << kFault;
    EXPECT_TRUE(Led(vk::LED::EVENT_RECORDING)) << kFault;
    EXPECT_TRUE(Running(Event, true, 10000)) << "the waiting event starts once the last file is closed";
    ASSERT_TRUE(Handled(Is(WND::LIVEVIEW, WM::START_NORMAL_MODE), 3000));
    EXPECT_TRUE(Running(Normal, true));
}

// The card holds the last event's file and a second event waits behind it:
// the engine's report of the held pipeline, and the restart it brings, end
// neither the waiting event nor the loop. Once that file is closed the event
// is recorded, shown all along.
TEST_F(Liveview, AnEventThatWaitsBehindAFileTheCardHoldsGoesOnThroughItsReport)
{
    ASSERT_NO_FATAL_FAILURE(EventWaitingForTheLastOnesFile());
    bool waits = false;
    OnEngine([&] {
        waits = BmWorks::Inst()->StartWaits(Event);
        vk::CallbackError(Front, Event, FileWriteFailed, "Held: the card does not take its file");
    });
    ASSERT_TRUE(waits) << "the machine closed the file too soon";
    vk::UIQueue::Inst()->SendMessage(WND::LIVEVIEW, WM::RECORD_RESTART, 0, 0, nullptr);
    ASSERT_TRUE(PumpUntil(Is(WND::LIVEVIEW, WM::RECORD_RESTART), 1000));
    EXPECT_TRUE(view->Record().event) << kFault;
    EXPECT_TRUE(Led(vk::LED::EVENT_RECORDING)) << kFault;
    EXPECT_EQ(view->State(), CLiveview::NORMAL) << kFault;
    EXPECT_TRUE(Running(Event, true, 10000)) << "the waiting event starts once the last file is closed";
}

// A start the engine refuses (here in an emergency) is neither shown nor
// announced: no flag, LED, end timer, sound or box claims a recording.
TEST_F(Liveview, ASpecialRecordingTheEngineRefusesIsNeitherShownNorAnnounced)
{
    ASSERT_NO_FATAL_FAILURE(Boot());
    ASSERT_NO_FATAL_FAILURE(StartNormal());
    BmWorks::Inst()->SetEmergency();
    const struct {
        int start;
        bool CLiveview::RECORD::*flag;
        uint32_t led;
        TIMER::ID end;
        const char* clip;
    } starts[] = {
        { WM::START_EVENT_RECORD, &CLiveview::RECORD::event, vk::LED::EVENT_RECORDING, TIMER::EVENT_RECORD_END,
            "S_eventrec" },
        { WM::START_MANUAL_RECORD, &CLiveview::RECORD::manual, vk::LED::MANUAL_RECORDING, TIMER::MANUAL_RECORD_END,
            "V_manual_recording_begins" },
        { WM::START_PARKING_RECORD, &CLiveview::RECORD::motion, vk::LED::PARKING_RECORDING,
            TIMER::STOP_PARKING_RECORD, nullptr },
    };
    for (const auto& s : starts) {
        Post(WND::LIVEVIEW, s.start);
        ASSERT_TRUE(PumpUntil(Is(WND::LIVEVIEW, s.start), 1000));
        EXPECT_FALSE(view->Record().*s.flag) << kFault << s.start;
        EXPECT_FALSE(Led(s.led)) << kFault << s.start;
        EXPECT_EQ(Left(s.end), -1) << kFault << s.start;
        if (s.clip != nullptr) {
            EXPECT_TRUE(PlayedTimes(s.clip, 0)) << kFault << s.clip;
        }
    }
    EXPECT_FALSE(Shown(CLiveview::MESSAGE_BOX)) << kFault;
    EXPECT_EQ(view->State(), CLiveview::NORMAL) << kFault;
}

// An element of the running Normal recording fails (its muxer): the engine
// ends that recording and reports a write failure, which the run mode counts
// and answers with a restart, so that a new file is open within seconds.
TEST_F(Liveview, AFailingRecordingElementIsCountedAndRecordingStartsAnew)
{
    ASSERT_EQ(Shell("mkdir -p /data/app"), 0) << kFault; // where the run mode counts file errors
    ASSERT_NO_FATAL_FAILURE(Boot());
    ASSERT_NO_FATAL_FAILURE(StartNormal());
    size_t before = Recordings("NORMAL", "NORM", 'F');
    testing::internal::CaptureStderr();
    GstElement* muxer =
        gst_bin_get_by_name(GST_BIN(BmWorks::Inst()->bmMux[Front].pGstPipeline[Normal]), "qtmux_Normal_Front");
    ASSERT_NE(muxer, nullptr) << kFault;
    GST_ELEMENT_ERROR(muxer, STREAM, MUX, ("the muxer failed"), ("by the test"));
    gst_object_unref(muxer);
    ipc_msg_t counted {};
    ASSERT_TRUE(PumpUntil([&](const ipc_msg_t& m) {
        counted = m;
        return Is(WND::CMAIN_DVR, WM::TIMER, TIMER::FILE_WRITE_FAILED)(m);
    }, 5000));
    std::string engineLog = testsupport::CapturedStderr();
    EXPECT_NE(engineLog.find("Front_Normal: Error received from element qtmux_Normal_Front: the muxer failed"),
              std::string::npos) << kFault
        << engineLog;
    dvr->OnTimer(counted);
    EXPECT_EQ(ReadFile("/data/app/FileWriteFailed"), "1\n") << kFault;
    ASSERT_TRUE(PumpUntil(Is(WND::LIVEVIEW, WM::START_NORMAL_MODE), 10000)) << "the live view starts recording again";
    EXPECT_TRUE(Running(Normal, true));
    EXPECT_TRUE(PumpUntil([&](const ipc_msg_t&) { return Recordings("NORMAL", "NORM", 'F') > before; }, 10000))
        << "a new file is open";
}

TEST_F(Liveview, NoCardShowsTheBoxAndTheErrorLedAndStartsNothing)
{
    ASSERT_NO_FATAL_FAILURE(Boot(false));
    EXPECT_TRUE(Shown(CLiveview::MESSAGE_BOX));
    EXPECT_EQ(static_cast<obj_text*>(Object(CLiveview::MSG_1))->text_id, vk::STR::NO_SD_CARD);
    EXPECT_TRUE(Led(vk::LED::ERROR));
    EXPECT_TRUE(PlayedTimes("V_insert_sd", 1));
    PumpFor(4000);
    EXPECT_EQ(view->State(), CLiveview::IDLE);
    EXPECT_FALSE(BmWorks::Inst()->IsRunRecord(Normal));
}

TEST_F(Liveview, AFrontCameraThatStopsDeliveringFramesRebootsOnTheThirdFailedCheck)
{
    ASSERT_NO_FATAL_FAILURE(Boot());
    ASSERT_NO_FATAL_FAILURE(StartNormal());
    BmVideo& front = BmWorks::Inst()->bmMux[Front].mVideo;
    ASSERT_EQ(SOC_MPI_VI_DisableVirChn(front.mVideoInDevId[0], front.mVideoInChannelId[0]), 0) << kFault;
    long long stopped = NowMs();
    ASSERT_TRUE(PumpUntil(Is(WND::CMAIN_DVR, WM::REBOOT), testsupport::HangBound(30000)));
    // A check fails after more than 5 s without a frame and again only 6 s later.
    // From the last frame, which a busy machine may have taken before the channel stopped.
    EXPECT_GE(NowMs() - stopped, 15000) << "two failed checks change nothing";
    EXPECT_EQ(pref->GetBootStatus(), vk::SYSTEM::BOOT_MODE::NOTING) << kFault;
    EXPECT_EQ(SeenCount(Is(WND::CMAIN_DVR, WM::SHUTDOWN)), 0u) << kFault;
}

// The weekly self-check reboot, step by step on one running view: the wall
// clock is set to each moment and the overlay update runs twice.
TEST_F(Liveview, WeeklySelfCheckRebootsAParkedDeviceOnceEarlyOnMonday)
{
    struct Step {
        const char* what;
        bool selfCheck;
        bool parked;
        int mday;
        int hour;
        int min;
        bool reboots;
    };
    const Step steps[] = {
        { "driving on Sunday arms the check", true, false, 13, 23, 50, false },
        { "parking on Sunday sets the reference", true, true, 13, 23, 58, false },
        { "midnight passes the reference at once", true, true, 14, 0, 0, true },
        { "once per window", true, true, 14, 0, 30, false },
        { "driving after the window re-arms it", true, false, 14, 7, 0, false },
        { "parking on Monday at 03:00", true, true, 21, 3, 0, false },
        { "two minutes later", true, true, 21, 3, 2, true },
        { "driving on Tuesday re-arms it", true, false, 22, 12, 0, false },
        { "self-checking off", false, true, 28, 3, 0, false },
        { "self-checking off, later", false, true, 28, 3, 10, false },
        { "parked outside the window", true, true, 29, 3, 0, false },
    };
    ASSERT_NO_FATAL_FAILURE(Boot());
    ASSERT_NO_FATAL_FAILURE(StartNormal());
    size_t due = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.selfCheck ? pref->SetSelfCheckingOn() : pref->SetSelfCheckingOff();
        step.parked ? dvr->SetParkingMode() : dvr->SetNormalMode();
        ASSERT_TRUE(SetDecember2026(step.mday, step.hour, step.min)) << kFault;
        size_t before = SeenCount(Is(WND::CMAIN_DVR, WM::REBOOT));
        PumpFor(1100);
        // A reboot late for its step may fall into the next; more than are due is a fault.
        due += step.reboots ? 1 : 0;
        size_t rebooted = SeenCount(Is(WND::CMAIN_DVR, WM::REBOOT));
        EXPECT_EQ(rebooted - before, step.reboots ? 1u : 0u) << (rebooted > due ? kFault : "");
    }
    dvr->SetNormalMode();
}

// The clock panel as the overlay update fills it, one moment per row: the
// 12-hour clock with AM/PM, the date with its weekday, the supply voltage and
// the speaker icon of the volume.
TEST_F(Liveview, ClockPanelShowsTheHourWeekdayVoltageAndSpeaker)
{
    struct Row {
        const char* shot;
        int mday;
        int hour;
        int min;
        bool pm;
        const char* shownHour;
        const char* date;
        int volume;
        const char* speaker; // nullptr: the speaker shown plain
        uint16_t voltageAd;
        const char* voltage;
    };
    const Row rows[] = {
        { "clock_0030.png", 14, 0, 30, false, "12", "2026.12.14 월요일", 1, "liveview_speaker_low.png", 644, "12.0V" },
        { "clock_1200.png", 19, 12, 0, true, "12", "2026.12.19 토요일", 2, "liveview_speaker_middle.png", 1310, "24.0V" },
        { "clock_2359.png", 13, 23, 59, true, "11", "2026.12.13 일요일", 3, "liveview_speaker_high.png", 987, "18.0V" },
        { "clock_1305.png", 16, 13, 5, true, "01", "2026.12.16 수요일", 0, nullptr, 0, "0.0V" },
    };
    ASSERT_NO_FATAL_FAILURE(Boot(false));
    DismissNoCardBox();
    Post(WND::LIVEVIEW, WM::TIMER, TIMER::CHANGE_VIEW);
    ASSERT_TRUE(PumpUntil(Timer(TIMER::CHANGE_VIEW), 1000));
    ASSERT_TRUE(Shown(CLiveview::CLOCK_BG));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.shot);
        pref->SetVolume(vk::SYSTEM::VOLUME::VALUE(row.volume));
        Singleton<vk::Micom>::Inst()->micom_status.voltage = row.voltageAd;
        ASSERT_TRUE(SetDecember2026(row.mday, row.hour, row.min));
        UpdateView();
        EXPECT_EQ(Text(CLiveview::CLOCK_TIME_HOUR), row.shownHour);
        char minute[3];
        std::snprintf(minute, sizeof(minute), "%02d", row.min);
        EXPECT_EQ(Text(CLiveview::CLOCK_TIME_MIN), minute);
        EXPECT_EQ(Object(CLiveview::CLOCK_AMPM)->IsFocused(), row.pm);
        EXPECT_EQ(Text(CLiveview::CLOCK_DATE), row.date);
        EXPECT_EQ(Text(CLiveview::CLOCK_VOLTAGE), row.voltage);
        EXPECT_TRUE(Shown(CLiveview::CLOCK_VOLTAGE));
        auto* speaker = static_cast<obj_button*>(Object(CLiveview::CLOCK_SPEAKER));
        EXPECT_EQ(speaker->IsFocused(), row.speaker != nullptr);
        if (row.speaker != nullptr) {
            EXPECT_EQ(speaker->image_focus, vk::Resource::Inst()->GetSurface(row.speaker));
        }
        EXPECT_TRUE(SaveScreen(row.shot));
    }
}

// Each warning shows its sign and sounds once per report; a report within
// 5 s starts the 5 s again, and the sign goes when they run out. The speed
// limit has no sign: its hide timer runs the delay it is given.
TEST_F(Liveview, WarningsShowSoundAndHideFiveSecondsAfterTheLastReport)
{
    struct Warning {
        int show;
        int hide;
        int object;
        TIMER::ID timer;
        const char* clip;
    };
    const Warning warnings[] = {
        { WM::SHOW_VIOLENCE, WM::HIDE_VIOLENCE, CLiveview::STOP_VIOLENCE, TIMER::HIDE_VIOLENCE, "fcws_warning" },
        { WM::SHOW_LDWS_LEFT, WM::HIDE_LDWS_LEFT, CLiveview::LDWS_LEFT, TIMER::HIDE_LDWS_LEFT, "S_system_error" },
        { WM::SHOW_LDWS_RIGHT, WM::HIDE_LDWS_RIGHT, CLiveview::LDWS_RIGHT, TIMER::HIDE_LDWS_RIGHT, "S_system_error" },
    };
    ASSERT_NO_FATAL_FAILURE(Boot(false));
    DismissNoCardBox();
    for (const Warning& w : warnings) {
        SCOPED_TRACE(w.clip);
        ASSERT_FALSE(Shown(w.object));
        size_t played = Count(ShimLog(), w.clip);
        long long posted = NowMs();
        Post(WND::LIVEVIEW, w.show);
        ASSERT_TRUE(PumpUntil(Is(WND::LIVEVIEW, w.show), 1000));
        EXPECT_TRUE(Shown(w.object));
        EXPECT_GE(ArmedMs(w.timer, posted), 4990);
        EXPECT_LE(Left(w.timer), 5000);
        EXPECT_TRUE(PlayedTimes(w.clip, played + 1));

        // Over 300 ms later (PlayedTimes waits so long): 5 s from this report.
        posted = NowMs();
        Post(WND::LIVEVIEW, w.show);
        ASSERT_TRUE(PumpUntil(Is(WND::LIVEVIEW, w.show), 1000));
        EXPECT_GE(ArmedMs(w.timer, posted), 4990) << "the second report starts the 5 s again";
        EXPECT_TRUE(PlayedTimes(w.clip, played + 2));
        EXPECT_TRUE(Shown(w.object));
    }
    EXPECT_TRUE(SaveScreen("warnings.png"));
    for (const Warning& w : warnings) {
        Expire(w.timer);
        ASSERT_TRUE(PumpUntil(Is(WND::LIVEVIEW, w.hide), 1000)) << w.clip;
        EXPECT_FALSE(Shown(w.object)) << w.clip;
    }

    Post(WND::LIVEVIEW, WM::SHOW_LIMIT_SPEED, 0, 80);
    ASSERT_TRUE(PumpUntil(Is(WND::LIVEVIEW, WM::SHOW_LIMIT_SPEED), 1000));
    EXPECT_FALSE(Shown(CLiveview::SPEED_LINIT));
    long long posted = NowMs();
    Post(WND::LIVEVIEW, WM::HIDE_LIMIT_SPEED, 10);
    ASSERT_TRUE(PumpUntil(Is(WND::LIVEVIEW, WM::HIDE_LIMIT_SPEED), 1000));
    EXPECT_GE(ArmedMs(TIMER::HIDE_LIMIT_SPEED, posted), 9990);
    EXPECT_LE(Left(TIMER::HIDE_LIMIT_SPEED), 10000);
    testing::internal::CaptureStdout();
    Expire(TIMER::HIDE_LIMIT_SPEED);
    EXPECT_EQ(testsupport::CapturedStdout().find("is not handled"), std::string::npos);
    EXPECT_FALSE(Shown(CLiveview::SPEED_LINIT));
    Post(WND::LIVEVIEW, WM::HIDE_LIMIT_SPEED, 0);
    ASSERT_TRUE(PumpUntil(Is(WND::LIVEVIEW, WM::HIDE_LIMIT_SPEED), 1000));
    EXPECT_EQ(Left(TIMER::HIDE_LIMIT_SPEED), -1) << "a delay of 0 hides at once";
    EXPECT_TRUE(SaveScreen("warnings_gone.png"));
}

// What the driver sees: the overlay over the camera picture.
TEST_F(Liveview, Screens)
{
    std::string dir = Binary() + "/screenshots/liveview";
    Shell("mkdir -p " + dir);
    ASSERT_NO_FATAL_FAILURE(Boot(true));
    ASSERT_NO_FATAL_FAILURE(StartNormal());
    // A touch away from the buttons shows them.
    Button(PARAM1::TOUCH, 240 << 12 | 160);
    EXPECT_TRUE(Shown(CLiveview::BTN_HOME)) << kFault;
    PumpFor(600);
    ui_handle_t* ui = vk::Resource::Inst()->GetHandle();
    EXPECT_TRUE(soc::VoSaveScreenPng((dir + "/normal.png").c_str(), ui->window)) << kFault;
    EXPECT_TRUE(host::SaveLcdPng(ui, (dir + "/normal_ui.png").c_str())) << kFault;
    Post(WND::LIVEVIEW, WM::TIMER, TIMER::CHANGE_VIEW);
    PumpFor(600);
    EXPECT_TRUE(Shown(CLiveview::CLOCK_BG)) << kFault;
    EXPECT_TRUE(soc::VoSaveScreenPng((dir + "/clock.png").c_str(), ui->window)) << kFault;
    Button(PARAM1::TOUCH, 240 << 12 | 160);
    // The no-card box, as the live view shows it when the card goes.
    Post(WND::LIVEVIEW, WM::SD_CARD, 0);
    ASSERT_TRUE(PumpUntil(Is(WND::LIVEVIEW, WM::SD_CARD), 1000));
    PumpFor(300);
    EXPECT_TRUE(soc::VoSaveScreenPng((dir + "/no_card.png").c_str(), ui->window)) << kFault;
    EXPECT_EQ(view->State(), CLiveview::IDLE) << kFault;
    EXPECT_TRUE(Led(vk::LED::ERROR)) << kFault;
}

// The run mode itself registers the windows and its loop drives the live view.
TEST(LiveviewRunMode, TheRunModeOpensTheLiveViewWhichStartsRecording)
{
    ASSERT_EQ(Shell(CardTool() + " make /tmp/sd.img 8192"), 0);
    ASSERT_EQ(Shell(CardTool() + " attach sd /tmp/sd.img"), 0);
    ASSERT_EQ(Shell(std::string(CARDFORM) + " /dev/mmcblk1 wqhd fhd 30 30 sd sd mstar > /tmp/cardform.txt"), 0);
    ASSERT_EQ(Shell("mkdir -p /mnt/extsd && mount /dev/mmcblk1p1 /mnt/extsd/"), 0);
    UseReplayEncoding();
    ASSERT_EQ(chdir(Binary().c_str()), 0);
    Singleton<vk::SDDebug>::Inst()->Init();
    Singleton<vk::Pref>::Inst()->SetStore(Singleton<vk::Eeprom>::Inst());
    Singleton<vk::Pref>::Inst()->Init();
    Singleton<vk::Pref>::Inst()->SetSdCardRecording();
    Singleton<vk::Pref>::Inst()->TurnOnPower();

    vk::CMainDvr* dvr = Singleton<vk::CMainDvr>::Inst();
    dvr->Initialize(true);
    std::atomic<bool> recorded { false };
    std::thread exit([&] {
        // Some 4 s after the live view opens, however much later a busy machine
        // gets there: a minute stands for never.
        for (int i = 0; i < 600 && !recorded; ++i) {
            usleep(100 * 1000);
            recorded = BmWorks::Inst()->bmMux[Front].IsRunRecord(Normal);
        }
        vk::UIQueue::Inst()->SendMessage(WND::CMAIN_DVR, WM::EXIT, 0, 0);
    });
    dvr->Start();
    exit.join();
    EXPECT_TRUE(recorded) << "normal recording started from the live view";
    // The exit posts the live view's close before it arms its 100 ms timer,
    // so the close comes first however busy the loop. The blank window that
    // the close asks for in turn comes only if the loop gets to it within
    // those 100 ms, which an overlay update queued before it (a shell sync)
    // outlasts on a busy machine, and nothing but the screen waits on it.
    EXPECT_TRUE(Singleton<vk::LED>::Inst()->State() & vk::LED::MENU) << "the live view closed after the exit cleared the LEDs";
    for (int i = 0; i < 300 && BmWorks::Inst()->IsRunRecord(Normal); ++i)
        usleep(100 * 1000);
    EXPECT_FALSE(BmWorks::Inst()->IsRunRecord(Normal)) << "the close stopped the recordings";
    dvr->Finalize();
}

} // namespace
