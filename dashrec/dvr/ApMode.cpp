/*
 * Runs the window shown while the phone app is connected. Opening the window or pressing any
 * button wakes the back-light. With a nonzero param1, the recording medium is lent out and the
 * phone's file list cleared, and closing takes both back.
 */
#include "dashrec/dvr/ApMode.h"

#include "dashrec/core/Pref.h"
#include "dashrec/core/SDDebug.h"
#include "dashrec/dvr/CMainDvr.h"
#include "dashrec/dvr/MobileList.h"
#include "dashrec/menus/MenuHelpers.h"

namespace vk {

void ApMode::OnMessage(ipc_msg_t& msg)
{
    // Basic messages are handled first; only a timer left unhandled reaches OnTimer.
    if (!menus::DispatchBasic(*this, msg) && msg.cmd == WM::TIMER)
        OnTimer(msg);
}

void ApMode::WakeScreen()
{
    Singleton<CMainDvr>::Inst()->TurnOnLcd();
    if (Singleton<Pref>::Inst()->GetLCDDisplay() == SYSTEM::DISPLAY::OFF) {
        _lcdoffTime = Pref::LCD_OFF_TIME_MS;
        SetTimer(TIMER::APMODE_TURN_OFF_LCD, _lcdoffTime);
    }
}

void ApMode::OnInit(ipc_msg_t& msg)
{
    // Remembered so that OnClose takes back only what was lent.
    _mount = msg.param1 != 0;
    WakeScreen();
    Log()->Print("ApMode::OnInit _mount:%d\n", _mount);
    SendMessage(_wnd, WM::PAINT, 0, 0);
    if (!_mount)
        return;
    Singleton<CMainDvr>::Inst()->LendMedium();
    // Read afresh at the phone's first list, on its bounded card call: a card
    // that does not answer never holds the main loop.
    Singleton<MobileList>::Inst()->Clear();
}

void ApMode::OnClose(ipc_msg_t& msg)
{
    // A close aimed at this same window is ignored, leaving the medium lent.
    if (msg.param1 == WND::APMODE) {
        Log()->Print("ApMode to ApMode, reject\n");
        return;
    }
    Log()->Print("ApMode::OnClose _mount:%d\n", _mount);
    if (_mount) {
        Singleton<MobileList>::Inst()->Clear();
        Singleton<CMainDvr>::Inst()->TakeBackMedium();
    }
    MessageHandler::OnClose(msg);
}

void ApMode::OnButton(ipc_msg_t& msg)
{
    WakeScreen();
    if (msg.param1 != PARAM1::KEY_DOWN)
        return;
    // Key down leaves: the DVR gets WIFI, then this window closes to live view.
    SendMessage(WND::CMAIN_DVR, WM::WIFI, 0, 0);
    SendMessage(_wnd, WM::CLOSE, WND::LIVEVIEW, _wnd);
}

void ApMode::OnTimer(ipc_msg_t& msg)
{
    CMainDvr* dvr = Singleton<CMainDvr>::Inst();
    if (msg.param1 == TIMER::APMODE_TURN_OFF_LCD && dvr->IsLcdOn())
        dvr->TurnOffLcd();
}

} // namespace vk
