/*
 * Runs the recorder's main window. Initialize powers and starts the cameras through the BmWorks
 * engine, picks the first window from the storage state and initialises the device services. Start
 * then launches the device threads, queues a page change to that window, arms the watchdog and
 * SD-check timers, starts the USB event thread and blocks in RunLoop. RunLoop takes UIQueue
 * messages; Dispatch handles the main ones itself and passes the rest to the current window's
 * handler, which SetPage switches while keeping a stack of menu ids. EndRun, EndUsbEventThread and
 * Finalize stop the threads and the engine, clearing _running so the loop ends.
 */
#include "dashrec/dvr/CMainDvr.h"

#include "bmworks/bmworks.h"
#include "common/ThreadName.h"
#include "dashrec/assist/SpeedCam.h"
#include "dashrec/core/CMain.h"
#include "dashrec/core/MessageQueue.h"
#include "dashrec/core/Pref.h"
#include "dashrec/core/ProcessEnd.h"
#include "dashrec/core/RunModeHooks.h"
#include "dashrec/core/SDDebug.h"
#include "dashrec/core/Sound.h"
#include "dashrec/core/Storage.h"
#include "dashrec/core/SystemClock.h"
#include "dashrec/devices/GPS.h"
#include "dashrec/devices/GSensor.h"
#include "dashrec/devices/KeyboardOp.h"
#include "dashrec/devices/LED.h"
#include "dashrec/devices/Micom.h"
#include "dashrec/devices/PollingGpio.h"
#include "dashrec/devices/Rtc.h"
#include "dashrec/devices/TouchSensor.h"
#include "dashrec/dvr/EngineCallbacks.h"
#include "dashrec/dvr/FileLoop.h"
#include "dashrec/dvr/MobileApp.h"
#include "dashrec/ui/MessageHandler.h"
#include "dashrec/ui/Resource.h"
#include "dashrec/ui/UITimer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <unistd.h>

namespace vk {

const std::string CMainDvr::PATH_HOSTAPD_CONF = Pref::PATH_HOSTAPD_CONF;

namespace {

// Windows in front of which the menus never time out back to the live view.
const WND::ID NO_MENU_TIME_OUT[] = {
    WND::LIVEVIEW, WND::APMODE, WND::COPY_PLAYER, WND::COPY_PROCEDURE, WND::SD_FORMAT_PROCEDURE,
    WND::USB_FORMAT_PROCEDURE, WND::PLAYER, WND::FORCE_FORMAT, WND::FORMATTING, WND::SD_WRITE_ERROR,
};

// These are windows for a card that needs formatting or cannot be written. Start arms no SD check
// for them, and ReviewFirstWindow does not swap them for the card-exchange window.
bool IsFormatOrWriteError(WND::ID id)
{
    return id == WND::FORCE_FORMAT || id == WND::SD_WRITE_ERROR;
}

CMainDvr* Recorder()
{
    return Singleton<CMainDvr>::Inst();
}

// Each hook looks up the CMainDvr singleton at call time and forwards to it, so the table holds no
// instance pointer; the constructor registers it.
const RunModeHooks HOOKS = {
    .isParkingMode = [] { return Recorder()->IsParkingMode(); },
    .isSdCardOn = [] { return Recorder()->IsSdCardOn(); },
    .isConnectedToUsb = [] { return Recorder()->IsConnectedToUSB(); },
    .setMessageBox = [](int text, WND::ID next) { Recorder()->SetMessageBox(text, next); },
    .getMenuId = [](int depth) { return Recorder()->GetMenuId(depth); },
    .turnOnLcd = [] { Recorder()->TurnOnLcd(); },
    .pauseShowMenuTimer = [] { Recorder()->PauseShowMenuTimer(); },
    .resumeShowMenuTimer = [] { Recorder()->ResumeShowMenuTimer(); },
    .updateSupercapVoltage = [] { Recorder()->UpdateSupercapVoltage(); },
    .batteryPlusDownSequence = [] { Recorder()->BatteryPlusDownSequence(); },
    .exitToShell = [] { Recorder()->ExitToShell(); },
};

} // namespace

CMainDvr::CMainDvr()
{
    SetRunModeHooks(&HOOKS);
}

// A USB thread that is still joinable is detached, not waited for; the power-command thread is
// joined.
CMainDvr::~CMainDvr()
{
    if (_tt.joinable())
        _tt.detach();
    if (_power_command_thread.joinable())
        _power_command_thread.join();
}

// Order matters here. The rear camera is powered before the engine's Init. Parking recovery turns
// the LCD off and enters parking mode before the engine is configured, and the engine is
// configured before any camera starts. A camera that fails to start leaves through StartCamera.
void CMainDvr::Initialize(bool)
{
    PowerRearCamera();
    BmWorks::Inst()->Init(StorageCallback);
    if (Singleton<CMain>::Inst()->IsParkingRecoveryMode()) {
        TurnOffLcd();
        SetParkingMode();
    }
    SetUpEngine();
    BmWorks::Inst()->bmMux[Front].mVideo.StartVideoOut();
    StartCamera(Front, "                    Reboot(Front)");
    if (Singleton<Pref>::Inst()->IsRearCameraOn())
        StartCamera(Rear, "                    Reboot(Rear)");
    StartVideoOut();

    _lcdOn = true;
    _runApMode = false;
    _fileErrorCount = 0;
    _sdCardCheckTimer = false;
    // OnDefault compares each message against this, so the live view is current until the first
    // page change.
    _currentWindow = WND::LIVEVIEW;
    Singleton<FileLoop>::Inst()->Init();
    Singleton<Resource>::Inst()->Init(480, 320, 1);
    // Chosen only after FileLoop and Resource are initialised; Start may still revise it.
    _firstWindow = ChooseFirstWindow();
    InitDeviceServices();
}

void CMainDvr::PowerRearCamera()
{
    // Exports GPIO 227 through sysfs, makes it an output and drives it high, each step through a
    // shell command.
    std::system("echo 227 > /sys/class/gpio/export");
    std::system("echo out > /sys/class/gpio/gpio227/direction");
    std::system("echo 1 > /sys/class/gpio/gpio227/value");
}

void CMainDvr::SetUpEngine()
{
    BmWorks* engine = BmWorks::Inst();
    Pref* pref = Singleton<Pref>::Inst();
    engine->SetFps(F30);
    engine->SetFpsRear(F30);
    engine->SetHdr(true);
    engine->SetEventTimeSec(20, 5);
    engine->SetWallClock(WallClockSeconds);
    engine->SetMirrorRear(pref->GetMirrorRear() == RECORDING::MIRROR_REAR::OFF);
    engine->SetFsadasCallback(Front, FsadasCallback);

    // Encoder preset of the front camera from the recording size.
    VideoSize front = WQHD;
    // Long-time recording or size 2 gives HD, size 1 gives FHD, and any other size keeps WQHD; the
    // rear preset is FHD regardless.
    if (pref->GetLongTimeRecord() == RECORDING::LONGTIME_RECORD::ON || pref->GetVideoSize() == 2)
        front = HD;
    else if (pref->GetVideoSize() == 1)
        front = FHD;
    engine->SetCongigBeforeStart(Front, front);
    engine->SetCongigBeforeStart(Rear, FHD);

    engine->SetNewFileNameCallback(CallbackRecordFile);
    engine->SetErrorCallback(CallbackError);
    engine->SetUnusedFileNameCallback(CallbackUnusedFile);
    engine->SetMotionDetectCallback(CallbackMotionDetect);
}

void CMainDvr::StartCamera(CameraPosition camera, const char* banner)
{
    // Start returns 0 on success. Any other value prints the banner framed by two pairs of rules
    // and leaves through ExitToShell.
    if (BmWorks::Inst()->Start(camera) == 0)
        return;
    const char* rule = "================================================================\n";
    std::printf("%s%s%s\n%s%s", rule, rule, banner, rule, rule);
    ExitToShell();
}

void CMainDvr::StartVideoOut()
{
    BmWorks* engine = BmWorks::Inst();
    engine->RunVideoOut(Front);
    // With the rear camera on, the output layout follows the view preference; without it, the
    // front-only layout is set.
    if (Singleton<Pref>::Inst()->IsRearCameraOn()) {
        engine->RunVideoOut(Rear);
        engine->SetVideoOutConfig(VideoOutConfig(Singleton<Pref>::Inst()->GetView()));
    } else {
        engine->SetVideoOutConfig(VocFront);
    }
    Pref::SetBrightness();
    BmVideo::SetVisible(true);
}

WND::ID CMainDvr::ChooseFirstWindow()
{
    Storage* storage = Singleton<Storage>::Inst();
    bool internal = Singleton<Pref>::Inst()->IsInternalStorageUsed();
    auto chosen = [](WND::ID id, const char* line) {
        Log()->Print("%s\n", line);
        return id;
    };
    // Before the loop runs, each waited for as long as it may take. The
    // card's database first: its look mounts the card where it records and
    // unmounts it again, which the medium's checks must not meet, nor a
    // look let go that the card ends later.
    bool answered = CheckSDCardForDBWithin(CardInsertion::ANSWER_BOUND_MS);
    // With no device, a detected card goes to the write-error window; with no card at all the live
    // view starts, without a log line.
    if (!storage->DoesDeviceExist()) {
        if (storage->IsSdCardDetected())
            return chosen(WND::SD_WRITE_ERROR, "SD detect but dummy - WND::SD_WRITE_ERROR");
        return WND::LIVEVIEW;
    }
    CardInsertion::Verdict verdict;
    // The insertion check begins only if the database look answered in time; otherwise the verdict
    // keeps its initial values.
    if (answered)
        _insertion.Begin();
    // As a medium that neither opens for writing nor carries the layout.
    if (!answered || _insertion.Take(verdict, CardInsertion::ANSWER_BOUND_MS) != CardInsertion::State::DONE)
        Log()->Print("[CMainDvr]The medium does not answer\n");
    bool writable = verdict.writable;
    // Without the layout: writable internal storage is formatted by force, a writable card with an
    // invalid file system gets the write error, and any other writable card is formatted. An
    // unwritable medium leads to the live view with internal storage and to the write error
    // otherwise.
    if (!verdict.layout) {
        if (writable && internal)
            return chosen(WND::FORCE_FORMAT, "exFAT - WND::FORCE_FORMAT2");
        if (writable && verdict.invalidFileSystem)
            return chosen(WND::SD_WRITE_ERROR, "IsInvalidFileSystem() - WND::SD_WRITE_ERROR");
        if (writable)
            return chosen(WND::FORCE_FORMAT, "exFAT - WND::FORCE_FORMAT");
        if (internal)
            return chosen(WND::LIVEVIEW, "IsWritable() error - WND::LIVEVIEW");
        return chosen(WND::SD_WRITE_ERROR, "IsWritable() error - WND::SD_WRITE_ERROR");
    }
    if (writable) {
        // The verdict's listing is moved into OnSDCard; verdict.listing is not used after this.
        OnSDCard(true, std::move(verdict.listing));
        return WND::LIVEVIEW;
    }
    // When the layout is present but the medium is unwritable, only external storage shows the
    // write error.
    if (!internal)
        return chosen(WND::SD_WRITE_ERROR, "check success, write error - WND::SD_WRITE_ERROR");
    return WND::LIVEVIEW;
}

void CMainDvr::InitDeviceServices()
{
    Log()->Print("================== DVR starts ==================\n");
    // The RTC is initialised before the system time is set from it.
    Singleton<Rtc>::Inst()->Init();
    SetSystemTimeFromRtc();
    Singleton<UITimer>::Inst()->Init(10);
    UIQueue::Inst()->Init();
    // PollingGpio starts with the previous parking duration kept by CMain.
    Singleton<PollingGpio>::Inst()->Init(Singleton<CMain>::Inst()->GetPrevParkingDuration());
    Singleton<KeyboardOp>::Inst()->Init();
    Singleton<GPS>::Inst()->Init(false);
    Singleton<LED>::Inst()->Init();
    Singleton<GSensor>::Inst()->Init();
    Singleton<TouchSensor>::Inst()->Init();
    Singleton<MobileApp>::Inst()->Init();
    Singleton<SpeedCam>::Inst()->Init();
}

// Called first in Start, after InitDeviceServices ran the Init calls; SDDebug and Micom are
// started without an Init in that list.
void CMainDvr::StartDeviceThreads()
{
    Singleton<UITimer>::Inst()->Start();
    Singleton<KeyboardOp>::Inst()->Start();
    Singleton<SDDebug>::Inst()->Start();
    Singleton<PollingGpio>::Inst()->Start();
    Singleton<GPS>::Inst()->Start();
    Singleton<LED>::Inst()->Start();
    Singleton<GSensor>::Inst()->Start();
    Singleton<TouchSensor>::Inst()->Start();
    Singleton<Micom>::Inst()->Start();
}

// Order: device threads and user prefs come first, then _running so that RunLoop will spin, then
// the handlers before the first CHANGE_PAGE is queued. That message is handled only once RunLoop
// runs at the end, and RunLoop blocks until _running goes false.
void CMainDvr::Start()
{
    StartDeviceThreads();
    ApplyUserPref();
    _running = true;
    _status.gps_lock = false;
    RegisterDVRHandler();
    // In parking recovery the chosen first window is kept as it is.
    if (!Singleton<CMain>::Inst()->IsParkingRecoveryMode())
        ReviewFirstWindow();
    Log()->Print("[CMainDvr]start id : %d\n", _firstWindow);
    UIQueue::Inst()->SendMessage(WND::CMAIN_DVR, WM::CHANGE_PAGE, _firstWindow, 0);
    ArmTimer(TIMER::CMAIN_ENABLE_WATCHDOG, WATCHDOG_ENABLE_TIMER_COUNT);
    ApplyBootAnnouncement();
    // A format or write-error first window gets no SD check timer; if that happens in parking
    // recovery, a shutdown is queued behind the page change.
    if (!IsFormatOrWriteError(_firstWindow)) {
        _sdCardCheckTimer = true;
        ArmTimer(TIMER::CMAIN_CHECK_SDCARD, CHECK_SDCARD_TIME_COUNT);
    } else if (Singleton<CMain>::Inst()->IsParkingRecoveryMode()) {
        Log()->Print("[CMainDvr]Parking Recovery mode, shut down\n");
        UIQueue::Inst()->SendMessage(WND::CMAIN_DVR, WM::SHUTDOWN, 0, 0);
    }
    _tt = std::thread([this] {
        NameThisThread("UsbEvent");
        UsbEventThread();
    });
    RunLoop();
}

void CMainDvr::ApplyUserPref()
{
    Log()->Print("[CMainDvr]ApplyUserPref\n");
    Singleton<Sound>::Inst()->SetUserVolume();
    if (Singleton<Pref>::Inst()->IsMicOn())
        SetMicOn();
    else
        SetMicOff();
    Pref::SetBrightness();
}

void CMainDvr::ReviewFirstWindow()
{
    // External storage: a card past its lifetime leads to the card-exchange window, unless the
    // first window is already a format or write error. Internal storage: anything but FORCE_FORMAT
    // becomes the live view.
    if (!Singleton<Pref>::Inst()->IsInternalStorageUsed()) {
        if (!IsFormatOrWriteError(_firstWindow) && Singleton<Storage>::Inst()->IsLifeTimeOut())
            _firstWindow = WND::SD_EXCHANGE;
    } else if (_firstWindow != WND::FORCE_FORMAT) {
        Log()->Print("[CMainDvr]change id:%d to LIVEVIEW\n", _firstWindow);
        _firstWindow = WND::LIVEVIEW;
    }
}

void CMainDvr::ApplyBootAnnouncement()
{
    Pref* pref = Singleton<Pref>::Inst();
    using namespace SYSTEM::BOOT_MODE;
    // The stored mode is used up once. The announcement is on unless the mode is MESSAGE_ONLY or
    // NOTING, the message is on unless it is ANNOUNCE_ONLY or NOTING, and the mode then returns to
    // ANNOUNCE_N_MESSAGE for the next boot.
    VALUE mode = pref->GetBootMode();
    pref->SetBootAnnounce(mode != MESSAGE_ONLY && mode != NOTING);
    pref->SetBootMessage(mode != ANNOUNCE_ONLY && mode != NOTING);
    pref->SetBootMode(ANNOUNCE_N_MESSAGE);
}

void CMainDvr::ApplyBootModeRule()
{
    Pref* pref = Singleton<Pref>::Inst();
    SYSTEM::BOOT_MODE::VALUE status = pref->GetBootStatus();
    // A boot status at or below NOTING in the enum becomes the next boot mode; any other turns
    // into ANNOUNCE_N_MESSAGE. The pref is saved at once.
    pref->SetBootMode(status <= SYSTEM::BOOT_MODE::NOTING ? status : SYSTEM::BOOT_MODE::ANNOUNCE_N_MESSAGE);
    pref->Save();
}

void CMainDvr::RunLoop()
{
    while (_running) {
        ipc_msg_t msg {};
        // A receive result of 0 or less sleeps for another MAIN_LOOP_RECEIVE_MS before trying
        // again. _running is checked each round, so clearing it ends the loop.
        if (UIQueue::Inst()->RecvMessage(msg, MAIN_LOOP_RECEIVE_MS) <= 0) {
            usleep(MAIN_LOOP_RECEIVE_MS * 1000);
            continue;
        }
        Dispatch(msg);
    }
}

void CMainDvr::Dispatch(ipc_msg_t& msg)
{
    // Commands not listed go to the current window's handler through OnDefault.
    switch (msg.cmd) {
    case WM::SHUTDOWN:
        OnShutDown(msg);
        break;
    case WM::ACC:
        OnAcc(msg);
        break;
    case WM::APPLY_USER_PREF:
        ApplyUserPref();
        break;
    case WM::GPS:
        OnGps(msg);
        break;
    case WM::EXIT:
        OnExit(msg);
        break;
    case WM::CHANGE_PAGE:
        SetPage(WND::ID(msg.param1), msg.param2);
        break;
    case WM::TIMER:
        OnTimer(msg);
        break;
    case WM::WIFI:
        OnWiFi(msg);
        break;
    case WM::REBOOT:
        OnReboot(msg);
        break;
    default:
        OnDefault(msg);
        break;
    }
}

void CMainDvr::OnGps(ipc_msg_t& msg)
{
    bool lock = msg.param1 == 1;
    // The live view is told only when the lock state changes; the LED follows every report.
    if (lock != _status.gps_lock)
        UIQueue::Inst()->SendMessage(WND::LIVEVIEW, WM::GPS_STATE_CHANGED, 0, 0);
    _status.gps_lock = lock;
    if (lock)
        Singleton<LED>::Inst()->Set(LED::GPS_LOCK);
    else
        Singleton<LED>::Inst()->Clear(LED::GPS_LOCK);
}

void CMainDvr::ArmTimer(TIMER::ID id, int ms)
{
    Singleton<UITimer>::Inst()->Set(WND::CMAIN_DVR, id, ms);
}

void CMainDvr::OnDefault(ipc_msg_t& msg)
{
    // Messages for another window are dropped with a log line, as is everything before a page has
    // set a handler; WND::ANY reaches whichever window is current.
    if ((msg.wnd != _currentWindow && msg.wnd != WND::ANY) || !_currentHandler) {
        Log()->Print("[CMainDvr]_currentWindow:%d, wnd:%d\n", _currentWindow, msg.wnd);
        return;
    }
    _currentHandler->OnMessage(msg);
}

void CMainDvr::RegisterHandler(WND::ID id, std::shared_ptr<MessageHandler> handler)
{
    _messageHandlers[id] = std::move(handler);
}

void CMainDvr::SetPage(WND::ID id, int param)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    // PREVIOUS_MENU is the entry just below the top. With the stack LIVEVIEW, MAINMENU, X at depth
    // 3, GetMenuId(-2) is MAINMENU, and SetMenuId later finds it at index 1 and cuts the depth to
    // 2.
    WND::ID target = id == WND::PREVIOUS_MENU ? GetMenuId(-2) : id;
    auto handler = _messageHandlers.find(target);
    if (handler == _messageHandlers.end()) {
        // Stay on the current window: the stack, the handler and the screen are untouched.
        Log()->Print("[CMainDvr]menu id:%d error, add Handler\n", target);
        return;
    }
    // Settings the menus changed are kept however the menus close to the
    // live view: by a key, by HOME in any screen or by the time-out.
    if (target == WND::LIVEVIEW && InMenuTree())
        Singleton<Pref>::Inst()->Save();
    // The save test comes before this call because SetMenuId may cut MAINMENU off the stack, which
    // would hide the menu tree from InMenuTree.
    id = SetMenuId(id, 0);
    // Windows in the list stop the menu time-out; any other window restarts it.
    if (std::find(std::begin(NO_MENU_TIME_OUT), std::end(NO_MENU_TIME_OUT), id) != std::end(NO_MENU_TIME_OUT))
        PauseShowMenuTimer();
    else
        ResumeShowMenuTimer();
    _currentWindow = id;
    // The SD check timer is armed here only the first time the live view comes up, and only if
    // Start did not arm it.
    if (id == WND::LIVEVIEW && !_sdCardCheckTimer) {
        _sdCardCheckTimer = true;
        ArmTimer(TIMER::CMAIN_CHECK_SDCARD, CHECK_SDCARD_TIME_COUNT);
    }
    Singleton<Resource>::Inst()->SetPage(id);
    // The handler is set before INIT is queued, so OnDefault routes that INIT to the new window.
    _currentHandler = handler->second;
    UIQueue::Inst()->SendMessage(id, WM::INIT, param, 0);
}

bool CMainDvr::InMenuTree() const
{
    return std::find(_menuList, _menuList + _menuDepth, WND::MAINMENU) != _menuList + _menuDepth;
}

WND::ID CMainDvr::SetMenuId(WND::ID id, int clear)
{
    // Resolved before the clear test, so a cleared stack starts from the resolved window.
    if (id == WND::PREVIOUS_MENU) {
        if (_menuDepth < 2)
            Log()->Print("[CMainDvr]SetMenuId > _menuDepth = %d < 2\n", _menuDepth);
        id = GetMenuId(-2);
    }
    if (clear != 0) {
        _menuList[0] = id;
        _menuDepth = 1;
        Log()->Print("[CMainDvr] MenuList clear.\n");
        return id;
    }
    // An id already on the stack pops back to it, and a new id is pushed. For example, stack A, B,
    // C with id B leaves A, B.
    for (int i = 0; i < _menuDepth; ++i) {
        Log()->Print("[CMainDvr]SetMenuId > MenuList [%d] : %d\n", i, _menuList[i]);
        if (_menuList[i] == id) {
            _menuDepth = i + 1;
            Log()->Print("[CMainDvr]SetMenuId > _menuDepth = %d\n", _menuDepth);
            return id;
        }
    }
    if (_menuDepth >= MAX_MENULIST)
        VK_ASSERT_REPORT("_menuDepth < MAX_MENULIST");
    _menuList[_menuDepth++] = id;
    Log()->Print("[CMainDvr]SetMenuId > _menuDepth = %d\n", _menuDepth);
    return id;
}

WND::ID CMainDvr::GetMenuId(int depth)
{
    // A negative depth counts from the top: -1 is the top entry and -2 the one below. A
    // non-negative depth past the stack gives the live view.
    if (depth < 0) {
        int iAbsDepth = -depth;
        if (_menuDepth < iAbsDepth)
            VK_ASSERT_REPORT("_menuDepth >= iAbsDepth");
        return WND::ID(_menuList[_menuDepth - iAbsDepth]);
    }
    if (depth < _menuDepth)
        return WND::ID(_menuList[depth]);
    std::printf("[CMainDvr]GetMenuId > iDepth = %d\n", depth);
    return WND::LIVEVIEW;
}

void CMainDvr::SetMessageBox(int text, WND::ID next)
{
    // The text goes straight to the box's handler, not through the queue, so it is in place before
    // the current window is asked to close into the box; next is the window to return to.
    auto box = _messageHandlers.find(WND::MESSAGE_BOX);
    if (box == _messageHandlers.end()) {
        Log()->Print("[CMainDvr]menu id:%d error, add Handler\n", WND::MESSAGE_BOX);
        return;
    }
    ipc_msg_t msg {};
    msg.wnd = WND::MESSAGE_BOX;
    msg.cmd = WM::SET_MESSAGE;
    msg.param1 = text;
    box->second->OnMessage(msg);
    UIQueue::Inst()->SendMessage(_currentWindow, WM::CLOSE, WND::MESSAGE_BOX, next);
}

bool CMainDvr::IsCurrentLiveview()
{
    // Takes SetPage's recursive mutex, so a read does not meet a page switch half done.
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return _currentWindow == WND::LIVEVIEW;
}

void CMainDvr::PauseShowMenuTimer()
{
    Log()->Print("[CMainDvr]PauseShowMenuTimer\n");
    Singleton<UITimer>::Inst()->Kill(WND::CMAIN_DVR, TIMER::CMAIN_DVR_SHOW_MENU);
}

void CMainDvr::ResumeShowMenuTimer()
{
    Log()->Print("[CMainDvr]ResumeShowMenuTimer\n");
    ArmTimer(TIMER::CMAIN_DVR_SHOW_MENU, MENU_SHOW_TIME_COUNTER);
}

void CMainDvr::SetApMode()
{
    UIQueue::Inst()->SendMessage(_currentWindow, WM::CLOSE, WND::APMODE, _currentWindow);
}

void CMainDvr::LendMedium()
{
    // Lending drops any pending insertion check and unmounts the file loop. Taking the medium back
    // reruns the inserted path only if the card is still reported on.
    _mediumLent = true;
    _insertion.Drop();
    Singleton<FileLoop>::Inst()->Unmount();
}

void CMainDvr::TakeBackMedium()
{
    _mediumLent = false;
    if (_status.sdcard_on)
        OnMediumInserted();
}

void CMainDvr::Finalize()
{
    // Also clears _running, which ends RunLoop.
    EndUsbEventThread();
    // A shutdown under way ends the process itself; the power-off commands are
    // never cut off half-way.
    if (_power_command_thread.joinable())
        _power_command_thread.join();
    // The engine's threads call back into the run mode and its services; they
    // end before any of those is finalised or, at exit, destroyed.
    BmWorks::Inst()->Shutdown();
    Singleton<UITimer>::Inst()->Finalize();
    Singleton<GPS>::Inst()->Finalize();
    Singleton<LED>::Inst()->Finalize();
    Singleton<Resource>::Inst()->Finalize();
    Singleton<PollingGpio>::Inst()->Finalize();
    Singleton<KeyboardOp>::Inst()->Finalize();
    // After the console, which sends it commands.
    Singleton<Micom>::Inst()->Finalize();
    Singleton<GSensor>::Inst()->Finalize();
    Singleton<TouchSensor>::Inst()->Finalize();
    Singleton<SDDebug>::Inst()->Finalize();
    Singleton<SpeedCam>::Inst()->Finalize();
    // Last: the device threads above post until they end.
    UIQueue::Inst()->Finalize();
}

// Reboot, restart and fatal errors end the process from inside the run.
void CMainDvr::ExitToShell()
{
    EndRun();
    vk::ExitToShell();
}

void CMainDvr::EndRunAndProcess()
{
    EndRun();
    EndProcess(0);
}

// What the run started stops before the process ends, as at a plain exit: its
// own threads, and the cameras, which the board would otherwise find busy at
// the next start. A stuck engine does not keep the program from its end.
void CMainDvr::EndRun()
{
    EndNaming();
    EndUsbEventThread();
    if (!BmWorks::Inst()->StopCameras(ENGINE_ANSWER_WAIT_MS))
        Log()->Print("[CMainDvr]cameras not stopped: the engine does not answer\n");
}

// The thread sees the run end within its receive time-out. The ways out run
// on the loop and on the power-off thread: one joins, the other finds it done.
void CMainDvr::EndUsbEventThread()
{
    // Clearing _running also ends RunLoop. The mutex lets one caller join, and the other then
    // finds the thread no longer joinable.
    _running = false;
    std::lock_guard<std::mutex> lock(_usbThreadEnd);
    if (_tt.joinable())
        _tt.join();
}

} // namespace vk
