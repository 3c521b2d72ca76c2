/*
 * Runs the shared machinery of the service and test modes. A Services record holds three bitmasks
 * (init, start, finalize); InitServices, StartServices and FinalizeServices each walk a fixed
 * table of singleton steps and run the ones whose bit is set, in table order. EnterPage posts INIT
 * to the mode's window, and RunLoop pulls messages from the UI queue and hands each to the
 * matching virtual handler until OnExit clears _running. Around that sit helpers for power-off,
 * typed page components, the camera engine's live view, the LEDs, the version line and the RTC.
 */
#include "dashrec/modes/ServiceMode.h"

#include "bmworks/bmworks.h"
#include "cardform/Cardform.h"
#include "common/SleepMs.h"
#include "dashrec/core/MessageQueue.h"
#include "dashrec/core/Pref.h"
#include "dashrec/core/ProcessEnd.h"
#include "dashrec/core/SDDebug.h"
#include "dashrec/core/Shell.h"
#include "dashrec/core/Sound.h"
#include "dashrec/core/Storage.h"
#include "dashrec/core/SystemClock.h"
#include "dashrec/devices/Eeprom.h"
#include "dashrec/devices/GPS.h"
#include "dashrec/devices/GSensor.h"
#include "dashrec/devices/KeyboardOp.h"
#include "dashrec/devices/Micom.h"
#include "dashrec/devices/PollingGpio.h"
#include "dashrec/devices/Rtc.h"
#include "dashrec/devices/TouchSensor.h"
#include "dashrec/modes/NoRecording.h"
#include "dashrec/ui/Resource.h"
#include "dashrec/ui/StrId.h"
#include "dashrec/ui/UITimer.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace vk {

namespace {

// CheckRtc gives up after this many failed reads in a row; a read that succeeds ends the loop at
// once.
const int RTC_READ_TRIES = 5;
const int LANGUAGE_PICTURE = 22;

// Language letter at the end of the version file, and its picture.
struct LanguagePictureRow {
    char letter;
    const char* picture;
};
// LanguagePicture searches this table in order, so a letter that is not listed, or 0 after a
// failed read, gets UNKNOWN_LANGUAGE_PICTURE.
const LanguagePictureRow LANGUAGE_PICTURES[] = {
    { 'J', "4830_japanese.png" },
    { 'E', "4830_english.png" },
    { 'K', "4830_korean.png" },
};
const char* const UNKNOWN_LANGUAGE_PICTURE = "4830_error.png";

// Run in this order by InitBmworks when the view powers the rear camera. The sysfs direction and
// value files of a GPIO appear only after it is exported, so the export must come first.
const char* const REAR_CAMERA_POWER_ON[] = {
    "echo 227 > /sys/class/gpio/export",
    "echo out > /sys/class/gpio/gpio227/direction",
    "echo 1 > /sys/class/gpio/gpio227/value",
};

// Passed to the camera engine's Init as its callback; the bool it receives is not used.
void IgnoreStorage(bool)
{
}

// The UI timer's tick in milliseconds, given to UITimer::Init.
const int UI_TIMER_TICK_MS = 10;

using Services = ServiceMode::Services;

// One service in one phase.
struct ServiceStep {
    // A single bit of the Services masks; a step runs when this bit is set in the phase's mask.
    unsigned service;
    // Takes the whole record so that a step can read its other fields, as RESOURCE's init step
    // reads factoryScreen.
    void (*run)(const Services& services);
};

// The order of the rows is the order of the calls. Only these services have an init step, so any
// other bit in an init mask has no effect.
const ServiceStep INIT_STEPS[] = {
    { Services::RTC, [](const Services&) { Singleton<Rtc>::Inst()->Init(); } },
    { Services::GPS, [](const Services&) { Singleton<GPS>::Inst()->Init(true); } },
    { Services::EEPROM, [](const Services&) { Singleton<Eeprom>::Inst()->Init(); } },
    { Services::GSENSOR, [](const Services&) { Singleton<GSensor>::Inst()->Init(); } },
    { Services::UI_TIMER, [](const Services&) { Singleton<UITimer>::Inst()->Init(UI_TIMER_TICK_MS); } },
    { Services::UI_QUEUE, [](const Services&) { UIQueue::Inst()->Init(); } },
    { Services::RESOURCE,
        [](const Services& s) {
            // The factory screen gets a 720x480 resource set and every other mode a 480x320 one.
            if (s.factoryScreen)
                Singleton<Resource>::Inst()->Init(720, 480, false);
            else
                Singleton<Resource>::Inst()->Init(480, 320, true);
        } },
    { Services::POLLING_GPIO, [](const Services&) { Singleton<PollingGpio>::Inst()->Init(0); } },
    { Services::KEYBOARD, [](const Services&) { Singleton<KeyboardOp>::Inst()->Init(); } },
    { Services::TOUCH, [](const Services&) { Singleton<TouchSensor>::Inst()->Init(); } },
};

// RTC, EEPROM, UI_QUEUE and RESOURCE have no start step; their bits in a start mask do nothing.
const ServiceStep START_STEPS[] = {
    { Services::GPS, [](const Services&) { Singleton<GPS>::Inst()->Start(); } },
    { Services::MICOM, [](const Services&) { Singleton<Micom>::Inst()->Start(); } },
    { Services::GSENSOR, [](const Services&) { Singleton<GSensor>::Inst()->Start(); } },
    { Services::TOUCH, [](const Services&) { Singleton<TouchSensor>::Inst()->Start(); } },
    { Services::UI_TIMER, [](const Services&) { Singleton<UITimer>::Inst()->Start(); } },
    { Services::KEYBOARD, [](const Services&) { Singleton<KeyboardOp>::Inst()->Start(); } },
    { Services::POLLING_GPIO, [](const Services&) { Singleton<PollingGpio>::Inst()->Start(); } },
};

// UI_QUEUE and RESOURCE come last, after every step whose threads can still post messages or draw.
const ServiceStep FINALIZE_STEPS[] = {
    { Services::GPS, [](const Services&) { Singleton<GPS>::Inst()->Finalize(); } },
    { Services::PREF, [](const Services&) { Singleton<Pref>::Inst()->Finalize(); } },
    { Services::MICOM, [](const Services&) { Singleton<Micom>::Inst()->Finalize(); } },
    { Services::GSENSOR, [](const Services&) { Singleton<GSensor>::Inst()->Finalize(); } },
    { Services::TOUCH, [](const Services&) { Singleton<TouchSensor>::Inst()->Finalize(); } },
    { Services::UI_TIMER, [](const Services&) { Singleton<UITimer>::Inst()->Finalize(); } },
    // Their threads post to the UI queue until joined: an ACC change or a
    // key at the mode's end must not reach a queue already closed.
    { Services::POLLING_GPIO, [](const Services&) { Singleton<PollingGpio>::Inst()->Finalize(); } },
    { Services::KEYBOARD, [](const Services&) { Singleton<KeyboardOp>::Inst()->Finalize(); } },
    { Services::UI_QUEUE, [](const Services&) { UIQueue::Inst()->Finalize(); } },
    { Services::RESOURCE, [](const Services&) { Singleton<Resource>::Inst()->Finalize(); } },
};

// Walks the table rather than the bits, so the table fixes the order. A mask of 0 runs nothing,
// and a bit with no matching row is ignored.
template <size_t N>
void RunSteps(const ServiceStep (&steps)[N], unsigned wanted, const Services& services)
{
    for (const ServiceStep& step : steps)
        if ((wanted & step.service) != 0)
            step.run(services);
}

// Yields null both for a missing component and for one of another kind, so callers of GetText,
// GetButton and GetImage must check for null before use.
template <typename T>
T* AsKind(obj_common* obj, char kind)
{
    return obj != nullptr && obj->obj_type == kind ? static_cast<T*>(obj) : nullptr;
}

} // namespace

// The factory and final-inspection views differ only in their first two fields; the voltage and
// Wi-Fi views each set a single field.
const ServiceMode::LiveView ServiceMode::FACTORY_VIEW = { true, false, true, true, true, true, false };
const ServiceMode::LiveView ServiceMode::FINISH_VIEW = { false, true, true, true, true, true, false };
const ServiceMode::LiveView ServiceMode::VOLTAGE_VIEW = { false, false, false, false, false, true, false };
const ServiceMode::LiveView ServiceMode::WIFI_VIEW = { false, false, false, false, false, false, true };

// The factory set initialises EEPROM but has no finalize step for it, and it leaves TOUCH out of
// all three phases.
const ServiceMode::Services ServiceMode::FACTORY_SERVICES = {
    Services::RTC | Services::GPS | Services::EEPROM | Services::GSENSOR | Services::UI_TIMER | Services::UI_QUEUE
        | Services::RESOURCE | Services::POLLING_GPIO | Services::KEYBOARD,
    Services::GPS | Services::MICOM | Services::GSENSOR | Services::UI_TIMER | Services::KEYBOARD
        | Services::POLLING_GPIO,
    Services::GPS | Services::PREF | Services::MICOM | Services::GSENSOR | Services::UI_TIMER | Services::UI_QUEUE
        | Services::RESOURCE | Services::POLLING_GPIO | Services::KEYBOARD,
    true, 1000,
};
// Like the factory set, but it drops EEPROM and adds TOUCH to every phase.
const ServiceMode::Services ServiceMode::FINISH_SERVICES = {
    Services::RTC | Services::GPS | Services::GSENSOR | Services::TOUCH | Services::UI_TIMER | Services::UI_QUEUE
        | Services::RESOURCE | Services::POLLING_GPIO | Services::KEYBOARD,
    Services::GPS | Services::MICOM | Services::GSENSOR | Services::TOUCH | Services::UI_TIMER | Services::KEYBOARD
        | Services::POLLING_GPIO,
    Services::GPS | Services::PREF | Services::MICOM | Services::GSENSOR | Services::TOUCH | Services::UI_TIMER
        | Services::UI_QUEUE | Services::RESOURCE | Services::POLLING_GPIO | Services::KEYBOARD,
    false, 1000,
};
// The MCU link it starts is ended with the rest: left running, its receiver
// logs through singletons the process is destroying as it exits.
const ServiceMode::Services ServiceMode::VOLTAGE_SERVICES = {
    Services::UI_TIMER | Services::UI_QUEUE | Services::KEYBOARD,
    Services::MICOM | Services::UI_TIMER | Services::KEYBOARD,
    Services::MICOM | Services::UI_TIMER | Services::UI_QUEUE | Services::KEYBOARD,
    false, 0,
};
// No GPS in any phase; MICOM is started and finalized even though it has no init step.
const ServiceMode::Services ServiceMode::WIFI_SERVICES = {
    Services::RTC | Services::TOUCH | Services::UI_TIMER | Services::UI_QUEUE | Services::RESOURCE
        | Services::POLLING_GPIO | Services::KEYBOARD,
    Services::MICOM | Services::TOUCH | Services::UI_TIMER | Services::KEYBOARD | Services::POLLING_GPIO,
    Services::PREF | Services::MICOM | Services::TOUCH | Services::UI_TIMER | Services::UI_QUEUE | Services::RESOURCE
        | Services::POLLING_GPIO | Services::KEYBOARD,
    false, 1000,
};
// GPS in every phase but no RTC, so CheckRtc's singleton is not initialised by this set.
const ServiceMode::Services ServiceMode::DEVELOPER_SERVICES = {
    Services::GPS | Services::TOUCH | Services::UI_TIMER | Services::UI_QUEUE | Services::RESOURCE
        | Services::POLLING_GPIO | Services::KEYBOARD,
    Services::GPS | Services::MICOM | Services::TOUCH | Services::UI_TIMER | Services::KEYBOARD
        | Services::POLLING_GPIO,
    Services::GPS | Services::PREF | Services::MICOM | Services::TOUCH | Services::UI_TIMER | Services::UI_QUEUE
        | Services::RESOURCE | Services::POLLING_GPIO | Services::KEYBOARD,
    false, 1000,
};

ServiceMode::ServiceMode(WND::ID window, const char* tag, const Services& services)
    : _window(window)
    , _tag(tag)
    , _services(services)
{
}

// Re-arms the timer before the update runs, so the next tick is already scheduled when Update
// returns; the repaint is then queued as a message and drawn later by OnDraw.
void ServiceMode::OnMainUpdate()
{
    SetTimer(TIMER::CFACTORY_MAIN_UPDATE, MAIN_UPDATE_TIME);
    Update();
    SendMessage(WM::PAINT);
}

void ServiceMode::InitServices()
{
    RunSteps(INIT_STEPS, _services.init, _services);
}

void ServiceMode::StartServices()
{
    RunSteps(START_STEPS, _services.start, _services);
}

// The settle time applies after all the finalize steps; a settleMs of 0, as in VOLTAGE_SERVICES,
// skips the wait.
void ServiceMode::FinalizeServices()
{
    RunSteps(FINALIZE_STEPS, _services.finalize, _services);
    SleepMs(_services.settleMs);
}

std::string ServiceMode::ParameterFile(const std::string& marker)
{
    return Cardform::OnRecordingMedium(marker);
}

const char* ServiceMode::LanguagePicture(char letter)
{
    for (const LanguagePictureRow& row : LANGUAGE_PICTURES)
        if (row.letter == letter)
            return row.picture;
    return UNKNOWN_LANGUAGE_PICTURE;
}

// If PostInit could not queue INIT, the loop dispatches it here once, so the page is still set up.
// The flag is cleared first, so a second call does not repeat it.
void ServiceMode::RunLoop()
{
    if (_initRefused) {
        _initRefused = false;
        ipc_msg_t init {};
        init.wnd = _window;
        init.cmd = WM::INIT;
        Dispatch(init);
    }
    while (_running) {
        ipc_msg_t msg {};
        // The receive has a timeout, so _running is checked again even when no message arrives; a
        // result of 0 or less dispatches nothing.
        if (UIQueue::Inst()->RecvMessage(msg, LOOP_RECEIVE_MS) <= 0)
            continue;
        Dispatch(msg);
    }
}

// Commands without a case are dropped without a reply.
void ServiceMode::Dispatch(ipc_msg_t& msg)
{
    switch (msg.cmd) {
    case WM::INIT:
        OnInit(msg);
        break;
    case WM::PAINT:
        OnDraw(msg);
        break;
    case WM::TIMER:
        OnTimer(msg);
        break;
    case WM::BUTTON:
        OnButton(msg);
        break;
    case WM::GPS:
        OnGps(msg);
        break;
    case WM::SHUTDOWN:
        OnShutDown(msg);
        break;
    case WM::EXIT:
        OnExit();
        break;
    default:
        break;
    }
}

void ServiceMode::OnShutDown(ipc_msg_t& msg)
{
    // param1 carries the power-off reason, and this path always plays the sound.
    PowerOff(msg.param1, true);
}

void ServiceMode::OnDraw(ipc_msg_t&)
{
    Singleton<Resource>::Inst()->Draw(false);
}

// Only clears the flag, so RunLoop stops after the message it is handling now; the /tmp/exit
// marker is written before that.
void ServiceMode::OnExit()
{
    std::system("touch /tmp/exit");
    _running = false;
    std::printf("MSG::SYS::EXIT\n");
}

// A valid boot status is kept and saved again; a value of MAX or above is replaced with
// ANNOUNCE_N_MESSAGE before saving.
void ServiceMode::PowerOff(int reason, bool withSound)
{
    Pref* pref = Singleton<Pref>::Inst();
    SYSTEM::BOOT_MODE::VALUE status = pref->GetBootStatus();
    pref->SetBootMode(status < SYSTEM::BOOT_MODE::MAX ? status : SYSTEM::BOOT_MODE::ANNOUNCE_N_MESSAGE);
    pref->Save();
    if (withSound)
        Singleton<Sound>::Inst()->Play(Sound::power_off);
    Micom* micom = Singleton<Micom>::Inst();
    // The power-off request is sent POWER_OFF_COMMANDS times with a pause after each one, and
    // EndProcess then ends the process, so this call does not return to its caller.
    for (int i = 0; i < POWER_OFF_COMMANDS; ++i) {
        micom->SendPowerOff(Micom::REASON(reason));
        SleepMs(POWER_OFF_PAUSE_MS);
    }
    std::printf("SYSTEM SHUTDOWN\n");
    std::system("touch /tmp/shutdown");
    EndProcess(0);
}

int ServiceMode::SendMessage(int cmd, int param1, int param2)
{
    return UIQueue::Inst()->SendMessage(_window, cmd, param1, param2, nullptr);
}

// Remembers a failed send so that RunLoop can deliver INIT itself.
void ServiceMode::PostInit()
{
    _initRefused = SendMessage(WM::INIT) <= 0;
}

void ServiceMode::SetTimer(TIMER::ID id, int ms)
{
    Singleton<UITimer>::Inst()->Set(_window, id, ms);
}

obj_common* ServiceMode::GetComponent(int id)
{
    return Singleton<Resource>::Inst()->GetStateComponent(_window, id);
}

obj_text* ServiceMode::GetText(int id)
{
    return AsKind<obj_text>(GetComponent(id), obj_common::TEXT);
}

obj_button* ServiceMode::GetButton(int id)
{
    return AsKind<obj_button>(GetComponent(id), obj_common::BUTTON);
}

obj_image* ServiceMode::GetImage(int id)
{
    return AsKind<obj_image>(GetComponent(id), obj_common::IMAGE);
}

void ServiceMode::MountCard()
{
    char cmd[64];
    VK_FORMAT_COMMAND(cmd, "mount %s %s/", Singleton<Storage>::Inst()->SdPartition().c_str(),
        Cardform::RECORDING_MOUNT);
    std::system(cmd);
}

// The page is selected before INIT is posted, so the INIT handler finds this window's components.
// The watchdog step at the end blocks the caller for 2 s.
void ServiceMode::EnterPage()
{
    Singleton<Resource>::Inst()->SetPage(_window);
    PostInit();
    Singleton<Micom>::Inst()->SendStart();
    GPS* gps = Singleton<GPS>::Inst();
    gps->SetSendSateliiteInfo();
    gps->DisableSendMeesageToApp();
    DisableWatchdogAfterStart();
}

// The MCU's watchdog is disabled only after a blocking 2 s wait.
void ServiceMode::DisableWatchdogAfterStart()
{
    SleepMs(2000);
    Singleton<Micom>::Inst()->SendWDTDisable();
}

// The rear GPIO commands run before the engine starts. Front and rear are configured as WQHD and
// FHD before either is started, and the rear video output runs only when the view asks for both
// outputs, in which case the front configuration is then selected.
void ServiceMode::InitBmworks(const LiveView& view)
{
    if (view.rearPowered) {
        for (const char* cmd : REAR_CAMERA_POWER_ON)
            std::system(cmd);
    }
    BmWorks* engine = BmWorks::Inst();
    engine->Init(IgnoreStorage);
    engine->SetWallClock(WallClockSeconds);
    engine->SetFps(view.userFps ? DynamicFps(Singleton<Pref>::Inst()->GetFps()) : F30);
    engine->SetFpsRear(F30);
    engine->SetHdr(true);
    if (view.eventTime)
        engine->SetEventTimeSec(20, 5);
    if (view.quiet)
        engine->DontStartAudio();
    engine->mFactoryMode = view.factoryMode;
    if (view.unmirroredRear)
        engine->SetMirrorRear(false);
    engine->SetCongigBeforeStart(Front, WQHD);
    engine->SetCongigBeforeStart(Rear, FHD);
    engine->SetNewFileNameCallback(NoFileName);
    engine->SetErrorCallback(IgnoreError);
    engine->SetMotionDetectCallback(IgnoreMotion);
    if (view.quiet)
        engine->DontStartAudio();
    engine->Start(Front);
    engine->Start(Rear);
    engine->RunVideoOut(Front);
    if (view.bothOutputs) {
        engine->RunVideoOut(Rear);
        engine->SetVideoOutConfig(VocFront);
    }
    BmVideo::SetVisible(true);
}

// Both LEDs are switched off when created. Without withSecurity, _pLedSecurity is not assigned
// here, so it keeps whatever it held before.
void ServiceMode::MakeLeds(bool withSecurity)
{
    _pLedBlue = std::make_shared<GPIO_OUT>(GPIO_LED_BLUE, GPIO_DIR);
    _pLedRed = std::make_shared<GPIO_OUT>(GPIO_LED_RED, GPIO_DIR);
    _pLedBlue->SetOff();
    _pLedRed->SetOff();
    if (withSecurity) {
        _pLedSecurity = std::make_shared<GPIO_OUT>(GPIO_LED_SECURITY, GPIO_DIR);
        _pLedSecurity->SetOff();
    }
}

// The last character of the line is the language letter and is cut off. For example, "1.2.345J"
// with MCU version 7 gives letter 'J', _sw "1.2.345-7" and _ver "<model name> 1.2.345-7". A file
// that will not open gives letter 0, so the error picture is shown. `picture` is dereferenced, so
// it must not be null.
char ServiceMode::LoadVersion(obj_image* picture)
{
    char letter = 0;
    char line[VERSION_LINE_SIZE] = {};
    if (!ReadVersionLine(line, sizeof(line))) {
        std::printf("Fopen Error\n");
    } else {
        std::printf("fread %s\n", line);
        size_t length = std::strlen(line);
        if (length > 0) {
            letter = line[length - 1];
            line[length - 1] = '\0';
        }
    }
    // No version before the language letter is no version: the line sees an error, not "-7".
    if (line[0] == '\0') {
        _sw[0] = '\0';
        std::snprintf(_ver, sizeof(_ver), "ERROR");
    } else {
        // A version longer than the page's field is shown cut, as the field holds no more.
        std::snprintf(_sw, sizeof(_sw), "%s-%d", line, Singleton<Micom>::Inst()->GetVersion());
        int n = std::snprintf(_ver, sizeof(_ver), "%s %s", Singleton<Resource>::Inst()->GetString(STR::MODEL_NAME), _sw);
        // snprintf returns the length it would have written, so n of at least sizeof(_ver) means
        // the text was cut.
        std::printf(n < static_cast<int>(sizeof(_ver)) ? "_ver:%s\n" : "_ver:%s (cut)\n", _ver);
    }
    picture->image = Singleton<Resource>::Inst()->GetSurface(LanguagePicture(letter));
    return letter;
}

// Returns false only when the file does not open. An empty file still returns true, with an empty
// line. At most size-1 characters are stored and the line is always NUL-terminated.
bool ServiceMode::ReadVersionLine(char* line, size_t size)
{
    FILE* file = std::fopen(VERSION_FILE, "r");
    if (file == nullptr)
        return false;
    // The whole first line: its last character names the language however long the version is.
    size_t n = 0;
    for (int c = std::fgetc(file); c != EOF && c != '\n' && n + 1 < size; c = std::fgetc(file))
        line[n++] = static_cast<char>(c);
    line[n] = '\0';
    std::fclose(file);
    return true;
}

// A failed read is retried at once, with no pause between tries.
bool ServiceMode::CheckRtc()
{
    Rtc* rtc = Singleton<Rtc>::Inst();
    Rtc::RtcTime t {};
    for (int tries = 0; tries < RTC_READ_TRIES; ++tries) {
        if (!rtc->GetTime(t)) {
            std::printf("[%s]RTC.GetTime() Read Error\n", _tag);
            continue;
        }
        // A time that reads as nonsense is replaced with the reset time, which keeps the day of
        // the week, and is written back to the RTC before the clock is set from it.
        if (Rtc::IsNonsense(t)) {
            std::printf("[%s]RTC works but not correct time\n", _tag);
            t = Rtc::ResetTime(t.dayofweek);
            rtc->SetTime(t);
        } else {
            std::printf("[%s]RTC GetTime() successful\n", _tag);
        }
        // The timezone in hours becomes seconds, for example 9 gives 32400, and is added to the
        // RTC's local seconds before the system clock is set forward.
        int gmtOffset = Singleton<Pref>::Inst()->GetTimezone() * 3600;
        Singleton<SDDebug>::Inst()->Print("[%s]gmtOffset:%d\n", _tag, gmtOffset);
        SetClockForwardFromRtc(_tag, gmtOffset, Rtc::ToLocalSeconds(t) + gmtOffset);
        return true;
    }
    // Reached only after every try has failed to read.
    Singleton<SDDebug>::Inst()->Print("[%s]RTC read failure\n", _tag);
    return false;
}

} // namespace vk
