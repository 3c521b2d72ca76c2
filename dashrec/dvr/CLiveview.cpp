/*
 * Runs the live-view window. The constructor registers buttons and points text objects at member
 * buffers. OnMessage drops messages meant for other windows and routes the rest. OnInit checks
 * storage, lays out panels and timers, sets the video output, calls CMainDvr::RunFsadas and
 * consumes an image-tuning marker. Panels are shown and hidden through id tables, each id going
 * through Child, which asserts that the object exists. OnClose and OnRestart share one teardown:
 * kill the window's timers, stop recordings, and pause video out and Fsadas.
 */
#include "dashrec/dvr/CLiveview.h"

#include "bmworks/bmworks.h"
#include "cardform/Cardform.h"
#include "common/CardBounds.h"
#include "dashrec/core/CMain.h"
#include "dashrec/core/Pref.h"
#include "dashrec/core/SDDebug.h"
#include "dashrec/core/Shell.h"
#include "dashrec/core/Sound.h"
#include "dashrec/core/Storage.h"
#include "dashrec/devices/LED.h"
#include "dashrec/devices/Micom.h"
#include "dashrec/dvr/CMainDvr.h"
#include "dashrec/dvr/RecContoller.h"
#include "dashrec/menus/EmmcInfo.h"
#include "dashrec/ui/Resource.h"
#include "dashrec/dvr/LiveviewServices.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace vk {

using namespace liveview;

namespace {

// Each id is registered with AddButton when the window is built.
const int REGISTERED_BUTTONS[] = { 1, 2, 3, 4, 5, 6, 8, 9 };
// Reset to normal and shown by ShowButtonsTimer.
const int TOUCH_BUTTONS[] = { 1, 2, 3, 4, 6 };
// Shown with the buttons and hidden and disabled with them.
const int BAR_OBJECTS[] = { 10, 11, 12, 13, 14 };
// Indexed by calibration step minus 1 in ShowLcdCalibration.
const int LCD_CAL_TARGETS[] = { CLiveview::LCD_CAL_UL, CLiveview::LCD_CAL_UR, CLiveview::LCD_CAL_DL,
                                CLiveview::LCD_CAL_DR, CLiveview::LCD_CAL_C };
const int CLOCK_PANEL[] = { CLiveview::CLOCK_BG, CLiveview::CLOCK_TIME_HOUR, CLiveview::CLOCK_TIME_SEPERATOR,
                            CLiveview::CLOCK_TIME_MIN, CLiveview::CLOCK_DATE, CLiveview::CLOCK_MIC,
                            CLiveview::CLOCK_GPS, CLiveview::CLOCK_SPEAKER, CLiveview::CLOCK_AMPM,
                            CLiveview::CLOCK_VOLTAGE };
const int ALARM_PANEL[] = { CLiveview::ALARM_BG, CLiveview::ALARM_TITLE, CLiveview::ALARM_EVENT,
                            CLiveview::ALARM_MOTION, CLiveview::ALARM_BUTTON, CLiveview::ALARM_EXIT };
const int STORAGE_PANEL[] = { CLiveview::STORAGE_BG, CLiveview::STORAGE_TEXT_1, CLiveview::STORAGE_TEXT_2 };
const int WARNINGS[] = { CLiveview::STOP_VIOLENCE, CLiveview::LDWS_LEFT, CLiveview::LDWS_RIGHT };
// Left on the card by the image-tuning tool: the cameras run with its settings.
const char TUNING_MARKER[] = "_tuning";
// A sync on the loop that every way out needs.
const int LOOP_SYNC_WAIT_MS = CardBounds::LOOP_SYNC_MS;
// The rear decoder's status: '8' when no camera is on its input.
const char REAR_DECODER_STATUS[] = "/sys/devices/tp2825b/status";
// Killed by KillWindowTimers on both close and restart.
const TIMER::ID CLOSING_TIMERS[] = { TIMER::CHANGE_VIEW, TIMER::HIDE_VIOLENCE, TIMER::HIDE_LDWS_LEFT,
                                     TIMER::HIDE_LDWS_RIGHT };

} // namespace

CLiveview::CLiveview(WND::ID wnd) : MessageHandler(wnd, 0)
{
    // The alarm texts read N/A until ShowParkingAlarm fills them.
    std::snprintf(_alarm.event, sizeof(_alarm.event), "N/A");
    std::snprintf(_alarm.motion, sizeof(_alarm.motion), "N/A");
    for (int id : REGISTERED_BUTTONS)
        AddButton(id);
    // Each bound text points at a member buffer, so every paint draws what the buffer holds at
    // that moment. _voltage is bound to both TXT_VOLTAGE and CLOCK_VOLTAGE, so FillVoltage updates
    // both.
    BindText(TXT_CLOCK, _clock, "clock != nullptr");
    BindText(TXT_VOLTAGE, _voltage, "volt != nullptr");
    BindText(CLOCK_TIME_HOUR, _time_hour, "time_hour != nullptr");
    BindText(CLOCK_TIME_SEPERATOR, _time_seperator, "time_seperator != nullptr");
    BindText(CLOCK_TIME_MIN, _time_min, "time_min != nullptr");
    BindText(CLOCK_DATE, _date, "date != nullptr");
    BindText(CLOCK_VOLTAGE, _voltage, "voltage != nullptr");
    BindText(ALARM_EVENT, _alarm.event, "alarmEvent != nullptr");
    BindText(ALARM_MOTION, _alarm.motion, "alarmMotion != nullptr");
    BindText(CLOCK_SPEED, _speed, "speed_img != nullptr");
    RecContoller::Inst()->Init();
}

void CLiveview::BindText(int id, char* buffer, const char* expr)
{
    // The object must exist and be text. Its text pointer then becomes the caller's buffer, which
    // must live as long as the window.
    obj_common* obj = GetStateComponent(_wnd, id);
    if (obj == nullptr || obj->obj_type != obj_common::TEXT)
        VK_ASSERT_REPORT(expr);
    static_cast<obj_text*>(obj)->text_ptr = buffer;
}

obj_common* CLiveview::Child(int id)
{
    obj_common* obj = GetStateComponent(_wnd, id);
    if (obj == nullptr) {
        // The missing id is logged before the assert, so the report says which one.
        Log()->Print("[CLiveview]object %d missing\n", id);
        VK_ASSERT_REPORT("obj != nullptr");
    }
    return obj;
}

void CLiveview::Show(int id)
{
    Child(id)->SetShow();
}

void CLiveview::Hide(int id)
{
    Child(id)->SetHide();
}

void CLiveview::HideAndDisable(int id)
{
    obj_common* obj = Child(id);
    obj->SetHide();
    obj->SetDisable();
}

void CLiveview::Repaint()
{
    SendMessage(_wnd, WM::PAINT, 0, 0);
}

void CLiveview::OnMessage(ipc_msg_t& msg)
{
    // WND::ANY gets through, which is how the touch thread's posts arrive.
    if (msg.wnd != _wnd && msg.wnd != WND::ANY) {
        Log()->Print("[CLiveview]A message from WND:%d. REGECTEDn", msg.wnd);
        return;
    }
    switch (msg.cmd) {
    case WM::INIT:
        OnInit(msg);
        break;
    case WM::PAINT:
        OnPaint(msg);
        break;
    case WM::TIMER:
        OnTimer(msg);
        break;
    case WM::CLOSE:
        OnClose(msg);
        break;
    case WM::RESTART:
        OnRestart(msg);
        break;
    case WM::BUTTON:
        OnButton(msg);
        break;
    case WM::SHOW_VIOLENCE:
    case WM::HIDE_VIOLENCE:
    case WM::SHOW_LDWS_LEFT:
    case WM::HIDE_LDWS_LEFT:
    case WM::SHOW_LDWS_RIGHT:
    case WM::HIDE_LDWS_RIGHT:
        OnWarning(msg);
        break;
    // Taken with no action, so it does not fall through to OnRecordMessage.
    case WM::GPS_STATE_CHANGED:
        break;
    case WM::SHOW_LIMIT_SPEED:
        OnShowLimitSpeed(msg);
        break;
    case WM::HIDE_LIMIT_SPEED:
        OnHideLimitSpeed(msg);
        break;
    case WM::HIDE_VIEW:
        Show(BLACK_OUT);
        Repaint();
        break;
    default:
        // Any command not listed goes to the recording handler.
        OnRecordMessage(msg);
        break;
    }
}

void CLiveview::OnInit(ipc_msg_t& msg)
{
    Singleton<LED>::Inst()->Clear(LED::MENU);
    Hide(BLACK_OUT);
    // Preferences are logged only while printPref is still false.
    if (!printPref) {
        printPref = true;
        Log()->Print("%s\n", Prefs()->ToString().c_str());
    }
    // Video out is resumed only when coming back from the main menu.
    if (msg.param1 == WND::MAINMENU)
        RunMode()->ResumeVideoOut();
    _toggle = false;
    _alarm.show = false;
    _record.Init();
    _state = IDLE;
    _sdcardWarningSound = true;
    _rearCamErrCnt = 0;
    _frontCamErrCnt = 0;
    _gsensorTimeMsec = 0;
    _enable_park_sound = true;
    HideMessageBox();
    CheckStorageAtOpening();
    HideClock();
    HideSpeedLimit();
    HideWarnings();
    UpdatePIPIcon();
    BmWorks::Inst()->SetVideoOutConfig(VideoOutConfig(Prefs()->GetView()));
    BmVideo::SetVisible(true);
    // Without a boot message, the buttons are shown, the boot box is hidden and disabled, and the
    // buttons are shown again and then hidden, leaving CHANGE_VIEW and HIDE_TOGGLE armed. With a
    // boot message, HIDE_START_MSG fires after 3 s.
    if (!Prefs()->GetBootMessage()) {
        SetClockTimer();
        SendMessage(_wnd, WM::TIMER, TIMER::UPDATE_VIEW, 0);
        ShowButtonsTimer();
        HideStartMessage();
        HideButtons();
    } else {
        SetTimer(TIMER::HIDE_START_MSG, SEC_3);
        SendMessage(_wnd, WM::TIMER, TIMER::UPDATE_VIEW, 0);
    }
    CMainDvr::RunFsadas();
    // A pending reboot commits the temporary night-vision value, shows the restart message for 10
    // s and reboots on a 3 s timer.
    if (Prefs()->RebootNeeded()) {
        Prefs()->SetNightvision(Prefs()->GetTempNightvision());
        Prefs()->Save();
        ShowMessageBox(STR::RESTARTING, STR::EMPTY, 10);
        SetTimer(TIMER::REBOOT, SEC_3);
    }
    RunMode()->SetCpuClock(0);
    ConsumeTuningMarker();
}

void CLiveview::CheckStorageAtOpening()
{
    // The checks run in order and the first match wins. The worn and unwritable branches return
    // with the change-storage panel up, and every other branch ends by hiding it. For example,
    // with internal storage whose life is over, the alarm is hidden, the panel is shown with its
    // sound, the error LED is set and the method returns.
    bool internal = Prefs()->IsInternalStorageUsed();
    Storage* storage = Singleton<Storage>::Inst();
    const char* worn = nullptr;
    if (internal && EmmcInfo().IsLifeTimeOver())
        worn = "[CLiveview]eMMC life max\n";
    else if (internal && !storage->IsWritable())
        worn = "[CLiveview]eMMC write error\n";
    if (worn != nullptr) {
        HideParkingAlarm();
        ShowChagneStorage();
        Singleton<LED>::Inst()->Set(LED::ERROR);
        Log()->Print("%s", worn);
        return;
    }
    if (!storage->DoesDeviceExist()) {
        HideParkingAlarm();
        ShowMessageBox(STR::NO_SD_CARD, STR::EMPTY, 10);
        Singleton<LED>::Inst()->Set(LED::ERROR);
        Singleton<Sound>::Inst()->Play(Sound::insert_sd);
        SetTimer(TIMER::SDCARD_REMOVED_WARNING, SEC_10);
    } else if (Singleton<CMain>::Inst()->IsParkingRecoveryMode()) {
        HideParkingAlarm();
        // Cleared so that the parking alarm is not shown after recovery.
        showParkingAlarm = false;
        _enable_park_sound = false;
        Singleton<CMain>::Inst()->ClearParkingRecovery();
        SetTimer(TIMER::START_PARKING_MODE, SEC_2);
        Log()->Print("[CLiveview]Recover Parking mode\n");
    } else if (internal && !storage->IsWritable()) {
        HideParkingAlarm();
        ShowChagneStorage();
        Singleton<LED>::Inst()->Set(LED::ERROR);
        Log()->Print("[CLiveview]eMMC can't be wriitten\n");
        return;
    } else {
        // Recording starts after 3.5 s.
        StartRecordTimer(3500);
        // The alarm panel is considered once: showParkingAlarm is cleared the first time normal
        // mode reaches here.
        if (showParkingAlarm && RunMode()->IsNormalMode()) {
            showParkingAlarm = false;
            if (Prefs()->IsParkingAlarmUsed())
                ShowParkingAlarm();
            else
                HideParkingAlarm();
        }
        Singleton<LED>::Inst()->Clear(LED::ERROR);
    }
    HideChagneStorage();
}

void CLiveview::ConsumeTuningMarker()
{
    // With internal storage, the card is mounted at the second point only for this check and
    // unmounted after it, whether or not the marker is found. The marker is removed once seen, so
    // it applies to one start, while _tuning holds for this window and FillVoltage shows ex-isp
    // instead of the voltage.
    if (Prefs()->IsInternalStorageUsed()) {
        const std::string marker = std::string(Cardform::SD_MOUNT) + "/" + TUNING_MARKER;
        Singleton<Storage>::Inst()->MountSdCardAtSecondPoint();
        usleep(10);
        if (access(marker.c_str(), F_OK) == 0) {
            _tuning = true;
            std::remove(marker.c_str());
            usleep(10);
            // The sync carries the removal to the card within the loop's bound.
            SyncWithin(LOOP_SYNC_WAIT_MS);
            usleep(10);
            std::printf("Used ISP data of SD card.\r");
        }
        Singleton<Storage>::Inst()->UnmountSdCardAtSecondPoint();
    } else if (access(Cardform::OnRecordingMedium(TUNING_MARKER).c_str(), F_OK) == 0) {
        _tuning = true;
        std::remove(Cardform::OnRecordingMedium(TUNING_MARKER).c_str());
        SyncWithin(LOOP_SYNC_WAIT_MS);
        std::printf("Used ISP data of SD card.\r");
    }
}

void CLiveview::KillWindowTimers()
{
    for (TIMER::ID tid : CLOSING_TIMERS)
        KillTimer(tid);
}

void CLiveview::OnClose(ipc_msg_t& msg)
{
    // A close aimed at this same window is rejected.
    if (msg.param1 == _wnd) {
        Log()->Print("[CLiveview]Close from live to live, rejected\n");
        return;
    }
    Singleton<LED>::Inst()->Set(LED::MENU);
    MessageHandler::OnClose(msg);
    KillWindowTimers();
    StopRecords();
    RunMode()->PauseVideoOut();
    // The LCD is turned on unless the close leads to WND::DUMMY.
    if (msg.param1 != WND::DUMMY)
        RunMode()->TurnOnLcd();
    CMainDvr::PauseFsadas();
    RunMode()->SetCpuClock(0);
}

void CLiveview::OnRestart(ipc_msg_t& msg)
{
    Log()->Print("[CLiveview]OnRestart from live to live\n");
    // Runs the same teardown as OnClose, without the self-close check, the menu LED or the CPU
    // clock call.
    MessageHandler::OnClose(msg);
    KillWindowTimers();
    StopRecords();
    RunMode()->PauseVideoOut();
    RunMode()->TurnOnLcd();
    CMainDvr::PauseFsadas();
}

void CLiveview::ShowMessageBox(STR::ID msg1, STR::ID msg2, int seconds)
{
    HideChagneStorage();
    Show(MESSAGE_BOX);
    obj_text* first = static_cast<obj_text*>(Child(MSG_1));
    first->text_id = msg1;
    first->SetShow();
    obj_text* second = static_cast<obj_text*>(Child(MSG_2));
    second->text_id = msg2;
    // The second line is shown only when it has text; the box hides after seconds * 1000 ms, so 10
    // gives 10000.
    if (msg2 != STR::EMPTY)
        second->SetShow();
    SetTimer(TIMER::HIDE_MESSAGE_BOX, seconds * 1000);
}

void CLiveview::HideMessageBox()
{
    Hide(MESSAGE_BOX);
    Hide(MSG_1);
    Hide(MSG_2);
}

void CLiveview::ShowChagneStorage()
{
    _showStorage = true;
    for (int id : STORAGE_PANEL)
        Show(id);
    Singleton<Sound>::Inst()->Play(Sound::change_storage);
    SetTimer(TIMER::CHANGE_STORAGE_SOUND, SEC_30);
}

void CLiveview::HideChagneStorage()
{
    _showStorage = false;
    for (int id : STORAGE_PANEL)
        Hide(id);
}

void CLiveview::ShowMirrorByPreference()
{
    obj_common* mirror = Child(BTN_MIRROR);
    if (Prefs()->GetMirrorRear() == RECORDING::MIRROR_REAR::ON)
        mirror->SetFocus();
    else
        mirror->SetNormal();
}

bool CLiveview::IsRearViewAvailable()
{
    // Both a detected camera and the preference are needed.
    return IsRearCam() == 1 && Prefs()->IsRearCameraOn();
}

void CLiveview::ShowButtonsTimer()
{
    _showButton = true;
    for (int id : TOUCH_BUTTONS) {
        Child(id)->SetNormal();
        Show(id);
    }
    int view = Prefs()->GetView();
    // The mirror is shown only for views 1 and 2 with the rear camera available; any other view
    // leaves it as it was.
    if (!IsRearViewAvailable()) {
        Hide(BTN_MIRROR);
    } else if (view == 1 || view == 2) {
        ShowMirrorByPreference();
        Show(BTN_MIRROR);
    }
    for (int id : BAR_OBJECTS) {
        Child(id)->SetNormal();
        Show(id);
    }
    SetTimer(TIMER::HIDE_TOGGLE, SEC_10);
}

void CLiveview::HideButtons()
{
    _showButton = false;
    // Hides every id from BTN_HOME to BTN_BACKUP inclusive, so the buttons' ids must stay
    // contiguous.
    for (int id = BTN_HOME; id <= BTN_BACKUP; ++id)
        HideAndDisable(id);
    for (int id : BAR_OBJECTS)
        HideAndDisable(id);
}

void CLiveview::SetClockTimer()
{
    switch (Prefs()->GetLCDDisplay()) {
    case SYSTEM::DISPLAY::SEC30:
        SetTimer(TIMER::CHANGE_VIEW, SEC_30);
        break;
    case SYSTEM::DISPLAY::SEC60:
        SetTimer(TIMER::CHANGE_VIEW, SEC_60);
        break;
    case SYSTEM::DISPLAY::SEC120:
        SetTimer(TIMER::CHANGE_VIEW, SEC_120);
        break;
    // Other display settings arm no timer, so the view stays as it is.
    default:
        break;
    }
}

void CLiveview::UpdatePIPIcon()
{
    obj_button* view = static_cast<obj_button*>(Child(BTN_VIEW));
    int pref = Prefs()->GetView();
    // View 0 or a missing rear camera shows the front icon and hides the mirror. View 1 shows the
    // rear icon, and any other view the PIP icon, with the mirror following the view button's
    // visibility.
    if (!IsRearViewAvailable() || pref == 0) {
        view->image_normal = Resource::Inst()->GetSurface("live_ico_pip_f.png");
        Hide(BTN_MIRROR);
        return;
    }
    view->image_normal = Resource::Inst()->GetSurface(pref == 1 ? "live_ico_pip_r.png" : "live_ico_pip.png");
    ShowMirrorByPreference();
    if (view->IsShown())
        Show(BTN_MIRROR);
    else
        Hide(BTN_MIRROR);
}

void CLiveview::HideStartMessage()
{
    HideAndDisable(BOOT_MESSAGE_BOX);
    SetClockTimer();
    ShowButtonsTimer();
}

void CLiveview::ShowLcdCalibration(int step)
{
    Show(LCD_CAL_BG);
    // step runs from 1 to 5; targets of earlier steps are not hidden here.
    Show(LCD_CAL_TARGETS[step - 1]);
}

void CLiveview::HideLcdCalibration()
{
    Hide(LCD_CAL_BG);
    for (int id : LCD_CAL_TARGETS)
        Hide(id);
}

void CLiveview::FillVoltage()
{
    if (_tuning)
        std::snprintf(_voltage, sizeof(_voltage), "ex-isp");
    else
        std::snprintf(_voltage, sizeof(_voltage), "%.1fV", Singleton<Micom>::Inst()->GetVoltage());
}

void CLiveview::ShowClock()
{
    _showClock = true;
    for (int id : CLOCK_PANEL)
        Show(id);
    FillVoltage();
}

void CLiveview::HideClock()
{
    _showClock = false;
    for (int id : CLOCK_PANEL)
        Hide(id);
    Hide(CLOCK_SPEED);
}

void CLiveview::ShowParkingAlarm()
{
    _alarm.show = true;
    Log()->Print("[CLiveview]ShowParkingAlarm\n");
    for (int id : ALARM_PANEL)
        Show(id);
    Child(ALARM_BUTTON)->SetFocus();
    Resource* rsc = Resource::Inst();
    // Each line reads "label: count", from the localized string and the parking counter.
    std::snprintf(_alarm.event, sizeof(_alarm.event), "%s: %d", rsc->GetString(STR::PARKING_EVENT2),
                  Prefs()->EventCounterInParking());
    VK_ASSERT(strlen(_alarm.event) < sizeof(_alarm.event));
    std::snprintf(_alarm.motion, sizeof(_alarm.motion), "%s: %d", rsc->GetString(STR::PARKING_MOTION2),
                  Prefs()->MotionCounterInParking());
    VK_ASSERT(strlen(_alarm.motion) < sizeof(_alarm.motion));
    SetTimer(TIMER::HIDE_PARKING_ALARM, SEC_10);
    // The preference is reset after showing, so the alarm appears once per setting.
    if (Prefs()->IsParkingAlarmUsed())
        Prefs()->ResetUseParkingAlarm();
}

void CLiveview::HideParkingAlarm()
{
    _alarm.show = false;
    Log()->Print("[CLiveview]HideParkingAlarm\n");
    for (int id : ALARM_PANEL)
        Hide(id);
}

void CLiveview::HideWarnings()
{
    for (int id : WARNINGS)
        Hide(id);
}

// Read in place: the decoder's node answers at once, where a copy through a
// shell and a sync of every file system would hold the main loop behind a
// card that stopped answering, twice a second.
int CLiveview::IsRearCam()
{
    FILE* file = std::fopen(REAR_DECODER_STATUS, "r");
    // A failed open returns 0 and leaves _rearCamStatus as it was.
    if (file == nullptr) {
        Log()->Print("[IsRearCam]Error\n");
        return 0;
    }
    char status[2] = {};
    // Up to two bytes are read; only the first is tested.
    size_t n = std::fread(status, 1, sizeof(status), file);
    std::fclose(file);
    // An empty status (the decoder did not answer) counts as no camera.
    _rearCamStatus = n > 0 && status[0] != '8';
    return _rearCamStatus ? 1 : 0;
}

} // namespace vk
