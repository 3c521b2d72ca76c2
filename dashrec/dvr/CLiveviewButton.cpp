// The live view's keys and touches: the touch buttons, the menu key, the
// microphone, view and mirror toggles and the touch-panel calibration.

#include "dashrec/dvr/CLiveview.h"

#include "bmworks/bmworks.h"
#include "dashrec/core/Pref.h"
#include "dashrec/core/SDDebug.h"
#include "dashrec/core/Sound.h"
#include "dashrec/core/Storage.h"
#include "dashrec/dvr/CMainDvr.h"
#include "dashrec/dvr/LiveviewServices.h"
#include "dashrec/menus/CopyList.h"
#include "dashrec/menus/FileLists.h"

#include <cmath>

namespace vk {

using namespace liveview;

namespace {

// The click that answers a handled key or touch.
void PlayButton()
{
    Singleton<Sound>::Inst()->Play(Sound::button);
}

// The calibration targets lie 50 pixels in from the edges: 380 and 220 apart.
const double TARGETS_APART_X = 380.0;
const double TARGETS_APART_Y = 220.0;
const double TARGET_INSET = 50.0;
// A corner span at or below this, in raw touch units on either axis, is treated as a failed
// calibration, and the defaults are restored.
const int NARROWEST_SPAN = 255;
// Number of TOUCH_PRE messages outside calibration that enter calibration.
const int PRE_TOUCHES_TO_CALIBRATE = 6;
// The touch at this step wraps the mode to 0 and finishes calibration.
const int LAST_CALIBRATION_STEP = 5;

} // namespace

// While the parking alarm is shown, the press only dismisses it. Otherwise the key is dispatched
// by param1, where KEY_MENU and LONG_KEY_UP share OnKeyMenu, which tells them apart again. Every
// dispatched key ends in a repaint, unknown ones too.
void CLiveview::OnButton(ipc_msg_t& msg)
{
    if (_alarm.show) {
        HideParkingAlarm();
        PlayButton();
        Repaint();
        return;
    }
    OnButtonTouch(msg);
    switch (msg.param1) {
    case PARAM1::KEY_UP:
        ToggleMic();
        break;
    case PARAM1::KEY_DOWN:
        ToggleView();
        break;
    case PARAM1::KEY_OK:
        OnKeyOk(msg);
        break;
    case PARAM1::KEY_MENU:
    case PARAM1::LONG_KEY_UP:
        OnKeyMenu(msg);
        break;
    case PARAM1::LONG_KEY_DOWN:
        ToggleMirror();
        break;
    case PARAM1::TOUCH:
        OnTouch();
        break;
    case PARAM1::TOUCH_PRE:
        OnTouchPre(msg);
        break;
    default:
        break;
    }
    Repaint();
}

// Refused while an event or manual recording runs. Otherwise the preference, the run mode and the
// button's look flip together, and the preference is saved.
void CLiveview::ToggleMic()
{
    if (_record.event || _record.manual) {
        Log()->Print("[Liveview]KEY_UP - Event or Manual record running reject\n");
        return;
    }
    obj_common* mic = Child(BTN_MIC);
    if (Prefs()->IsMicOn()) {
        Prefs()->SetMicOff();
        RunMode()->SetMicOff();
        Singleton<Sound>::Inst()->Play(Sound::mic_off);
        mic->SetNormal();
    } else {
        Prefs()->SetMicOn();
        RunMode()->SetMicOn();
        Singleton<Sound>::Inst()->Play(Sound::mic_on);
        mic->SetFocus();
    }
    Prefs()->Save();
}

// Cycles the view 0, 1, 2 and back to 0: view 2 gives (2 + 1) % 3 = 0. This happens only with the
// rear camera enabled in the preferences and IsRearCam() returning exactly 1.
void CLiveview::ToggleView()
{
    if (!Prefs()->IsRearCameraOn()) {
        Log()->Print("[CLiveview]KEY_DOWN - rear cam off\n");
        return;
    }
    if (IsRearCam() != 1)
        return;
    int view = (Prefs()->GetView() + 1) % 3;
    Prefs()->SetView(SYSTEM::VIEW::VALUE(view));
    BmWorks::Inst()->SetVideoOutConfig(VideoOutConfig(view));
    UpdatePIPIcon();
    Prefs()->Save();
}

void CLiveview::ToggleMirror()
{
    Log()->Print("[CLiveview]LONG_KEY_DOWN - Mirror\n");
    // The engine always receives the inverse of the preference.
    bool mirrored = Prefs()->GetMirrorRear() == RECORDING::MIRROR_REAR::ON;
    Prefs()->SetMirrorRear(mirrored ? RECORDING::MIRROR_REAR::OFF : RECORDING::MIRROR_REAR::ON);
    BmWorks::Inst()->SetMirrorRear(mirrored);
    ShowMirrorByPreference();
}

// A touch button arrives as KEY_OK with its CHILD id in param2. Most buttons are turned into the
// matching key message sent back to this window, so they share the hardware key paths. Killing
// CONTINUOUS_TOUCH and zeroing the pre-touch count means a tap interrupts the count toward
// calibration.
void CLiveview::OnKeyOk(ipc_msg_t& msg)
{
    KillTimer(TIMER::CONTINUOUS_TOUCH);
    _count_for_lcd_cal_mode = 0;
    if (RunMode()->IsConnectedToUSB()) {
        Log()->Print("[Liveview]KEY_OK selected but connecting to PC.\n");
        ShowMessageBox(STR::CONNECTING_TO_PC, STR::EMPTY, 2);
        return;
    }
    Storage* storage = Singleton<Storage>::Inst();
    switch (msg.param2) {
    case BTN_HOME:
        SendMessage(_wnd, WM::BUTTON, PARAM1::KEY_MENU, PARAM2::NO_SOUND);
        break;
    case BTN_MIC:
        SendMessage(_wnd, WM::BUTTON, PARAM1::KEY_UP, 0);
        break;
    case BTN_MANUAL:
        // Manual recording is only requested in NORMAL with no event or manual recording running;
        // OnStartManualRecord checks again.
        if (_state == NORMAL && !_record.event && !_record.manual) {
            Log()->Print("[CLiveview]KEY_OK - Manual record\n");
            SendMessage(WND::LIVEVIEW, WM::START_MANUAL_RECORD, 0, 0);
        }
        if (!storage->DoesDeviceExist())
            _sdcardWarningSound = false;
        break;
    case BTN_VIEW:
        SendMessage(_wnd, WM::BUTTON, PARAM1::KEY_DOWN, 0);
        break;
    case BTN_MIRROR:
        SendMessage(_wnd, WM::BUTTON, PARAM1::LONG_KEY_DOWN, 0);
        break;
    case BTN_BACKUP:
        // Backup needs an inserted SD card and recording on internal storage. Only then is it sent
        // as LONG_KEY_UP to OnKeyMenu's backup branch.
        if (!storage->IsSdCardInserted())
            ShowMessageBox(STR::NO_STORAGE_FOR_BACKUP, STR::EMPTY, 3);
        else if (!Prefs()->IsInternalStorageUsed())
            ShowMessageBox(STR::RECORDING_ON_SD, STR::EMPTY, 3);
        else
            SendMessage(_wnd, WM::BUTTON, PARAM1::LONG_KEY_UP, PARAM2::NO_SOUND);
        break;
    default:
        break;
    }
}

// A press with the LCD off only wakes it, and a press with the clock shown only hides it. Each of
// these also restarts the clock timer. Only a later press can leave the live view, and not while
// _preventToOpenMenu holds. Before leaving, the running manual and event recordings and the
// current mode are stopped through messages.
void CLiveview::OnKeyMenu(ipc_msg_t& msg)
{
    Log()->Print("[Liveview]KEY_MENU - Main Menu\n");
    if (!RunMode()->IsLcdOn()) {
        Log()->Print("[Liveview]KEY_MENU - turn on LCD reject\n");
        RunMode()->TurnOnLcd();
        SetClockTimer();
        return;
    }
    if (_showClock) {
        Log()->Print("[Liveview]KEY_MENU - Hide Clock reject\n");
        HideClock();
        SetClockTimer();
        return;
    }
    if (_preventToOpenMenu) {
        Log()->Print("[Liveview]KEY_MENU - _preventToOpenMenu reject\n");
        return;
    }
    if (_record.manual) {
        Log()->Print("[Liveview]KEY_MENU - manual recording reject\n");
        SendMessage(WND::LIVEVIEW, WM::STOP_MANUAL_RECORD, 0, 0);
    }
    if (_record.event) {
        Log()->Print("[Liveview]KEY_MENU - event recording reject\n");
        SendMessage(WND::LIVEVIEW, WM::STOP_EVENT_RECORD, 0, 0);
    }
    if (_state == NORMAL)
        SendMessage(WND::LIVEVIEW, WM::STOP_NORMAL_MODE, 0, 0);
    else if (_state == PARKING)
        SendMessage(WND::LIVEVIEW, WM::STOP_PARKING_MODE, 0, 0);

    // LONG_KEY_UP backs up recent files: with internal storage used and an SD card inserted, the
    // copy list is set to the last five minutes on the SD card and BACKUP_IN_PREVIEW fires after 2
    // seconds. Otherwise the COPY_RECENT window opens.
    if (msg.param1 == PARAM1::LONG_KEY_UP) {
        FileLists* lists = Singleton<FileLists>::Inst();
        if (lists->NeedReload())
            lists->Open();
        if (Prefs()->IsInternalStorageUsed() && Singleton<Storage>::Inst()->IsSdCardInserted()) {
            Log()->Print("[CLiveview]LAST_5_MINUTES selected (SD)\n");
            Singleton<CopyList>::Inst()->SetListType(LISTTYPE::LAST_5_MINUTES_LIST);
            Singleton<CopyList>::Inst()->SetListMedia(LISTMEDIA::SDCARD);
            SetTimer(TIMER::BACKUP_IN_PREVIEW, SEC_2);
        } else {
            Log()->Print("[CLiveview]LAST_5_MINUTES No Storage\n");
            SendMessage(_wnd, WM::CLOSE, WND::COPY_RECENT, _wnd);
        }
    } else {
        // The password menu comes first when security is on and no forced unlock is set.
        bool locked = Prefs()->GetSecurity() && !Prefs()->GetForcedUnlock();
        SendMessage(_wnd, WM::CLOSE, locked ? WND::MENU_PW : WND::MAINMENU, _wnd);
    }
    Prefs()->SetTempValues();
}

// Ignored during calibration. The click plays only when none of the buttons HOME to BACKUP was
// shown, so a touch that reveals them clicks. The LCD is turned on with a 10-second
// TURN_OFF_LCD_PARKING_MODE timer.
void CLiveview::OnTouch()
{
    Log()->Print("[Liveview]TOUCH \n");
    if (_lcd_calibration_mode != 0)
        return;
    if (_showClock)
        HideClock();
    bool anyShown = false;
    for (int id = BTN_HOME; id <= BTN_BACKUP; ++id)
        anyShown = anyShown || Child(id)->IsShown();
    if (!anyShown)
        PlayButton();
    ShowButtonsTimer();
    SetClockTimer();
    RunMode()->TurnOnLcd();
    SetTimer(TIMER::TURN_OFF_LCD_PARKING_MODE, SEC_10);
}

// The touch point is packed into the pointer value, with x in bits 16 to 31 and y in bits 0 to 15:
// 0x012C00C8 gives x = 300 and y = 200.
void CLiveview::OnTouchPre(ipc_msg_t& msg)
{
    uintptr_t raw = reinterpret_cast<uintptr_t>(msg.ptr);
    int x = static_cast<int>((raw >> 16) & 0xFFFF);
    int y = static_cast<int>(raw & 0xFFFF);
    // Outside calibration, a pre-touch is only counted. The first arms the 3-second
    // CONTINUOUS_TOUCH timer, and the sixth re-arms it, enters step 1 and shows its target.
    if (_lcd_calibration_mode == 0) {
        ++_count_for_lcd_cal_mode;
        if (_count_for_lcd_cal_mode == 1) {
            SetTimer(TIMER::CONTINUOUS_TOUCH, SEC_3);
        } else if (_count_for_lcd_cal_mode == PRE_TOUCHES_TO_CALIBRATE) {
            SetTimer(TIMER::CONTINUOUS_TOUCH, SEC_3);
            PlayButton();
            _count_for_lcd_cal_mode = 0;
            _lcd_calibration_mode = 1;
            ShowLcdCalibration(1);
        }
        return;
    }
    // During calibration, each accepted touch advances one step and re-arms the timer for the next
    // target.
    KillTimer(TIMER::CONTINUOUS_TOUCH);
    // At step 1 a reading above 1000 on either axis is dropped, and the step stays.
    if (_lcd_calibration_mode == 1 && (x > 1000 || y > 1000))
        return;
    PlayButton();
    if (_showClock)
        HideClock();
    if (_showButton)
        HideButtons();
    // The step is advanced before storing, so StoreCalibrationReading sees the step after the
    // touched target: the step-1 touch is stored under case 2, and the step-5 touch wraps to 0 and
    // reaches FinishCalibration.
    _lcd_calibration_mode = _lcd_calibration_mode == LAST_CALIBRATION_STEP ? 0 : _lcd_calibration_mode + 1;
    StoreCalibrationReading(x, y);
    HideLcdCalibration();
    // After the last step neither a target nor a timer remains.
    if (_lcd_calibration_mode != 0) {
        ShowLcdCalibration(_lcd_calibration_mode);
        SetTimer(TIMER::CONTINUOUS_TOUCH, SEC_3);
    }
}

// Stores the reading of the target just touched, by the step that follows it.
void CLiveview::StoreCalibrationReading(int x, int y)
{
    // Steps 1 to 4 are the upper-left, upper-right, lower-left and lower-right targets. Each edge
    // is read twice and averaged by a shift: start_y readings of 200 and 210 give 410 >> 1 = 205.
    switch (_lcd_calibration_mode) {
    case 2:
        _touch_cal_start_x = x;
        _touch_cal_start_y = y;
        break;
    case 3:
        _touch_cal_end_x = x;
        _touch_cal_start_y = (_touch_cal_start_y + y) >> 1;
        break;
    case 4:
        _touch_cal_start_x = (_touch_cal_start_x + x) >> 1;
        _touch_cal_end_y = y;
        break;
    case 5:
        _touch_cal_end_x = (_touch_cal_end_x + x) >> 1;
        _touch_cal_end_y = (_touch_cal_end_y + y) >> 1;
        break;
    default:
        FinishCalibration(x, y);
        break;
    }
}

// The centre touched: the corners' readings widened to the whole screen.
void CLiveview::FinishCalibration(int x, int y)
{
    // Spans between the averaged corners in raw units. For example, start_x 500 and end_x 3540
    // give 3040, and start_y 600 and end_y 3240 give 2640.
    int spanX = _touch_cal_end_x - _touch_cal_start_x;
    int spanY = _touch_cal_end_y - _touch_cal_start_y;
    if (spanX <= NARROWEST_SPAN || spanY <= NARROWEST_SPAN) {
        Prefs()->DefaultSetLcdCalibration();
        Log()->Print("Touch Default setting\n");
        return;
    }
    // Raw units per pixel, widened by the 50-pixel inset. With the spans above, sx = 3040 / 380 =
    // 8 and mx = 400, and sy = 2640 / 220 = 12 and my = 600, so the stored edges are 100, 0, 3940
    // and 3840.
    double sx = spanX / TARGETS_APART_X;
    int mx = static_cast<int>(std::trunc(sx * TARGET_INSET));
    double sy = spanY / TARGETS_APART_Y;
    int my = static_cast<int>(std::trunc(sy * TARGET_INSET));
    Prefs()->SetLcdCalibrationData(_touch_cal_start_x - mx, _touch_cal_start_y - my, _touch_cal_end_x + mx,
                                   _touch_cal_end_y + my);
    // Logs the centre reading beside the raw value that the new edges predict at pixel (240, 160).
    Log()->Print("Center Touch > read adc (%d, %d), cal (%d, %d)\n", x, y,
                 static_cast<int>(std::trunc(sx * 240.0)) + _touch_cal_start_x - mx,
                 static_cast<int>(std::trunc(sy * 160.0)) + _touch_cal_start_y - my);
}

} // namespace vk
