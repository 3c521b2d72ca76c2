/*
 * Three full-screen card warnings (a write error, a card exchange, and a boot-count test) share
 * CardWarning's start, tick filter and tick counter. Enter resets the counter and sound flag,
 * paints, starts the check timer, lights the error LED and turns on the LCD. Each subclass's
 * OnTimer ignores other timers, then either re-arms the timer for the next tick or closes to live
 * view. Its OK key either closes the warning or moves on to formatting.
 */
#include "dashrec/menus/CardWarnings.h"

#include "dashrec/core/MessageQueue.h"
#include "dashrec/core/Pref.h"
#include "dashrec/core/RunModeHooks.h"
#include "dashrec/core/Sound.h"
#include "dashrec/core/Storage.h"
#include "dashrec/devices/LED.h"
#include "dashrec/menus/CVersion.h"
#include "dashrec/menus/FormatRequest.h"
#include "dashrec/menus/MenuHelpers.h"

#include <cstdio>

namespace vk {

void CardWarning::Enter()
{
    // Sound is turned back on at each entry, because SDExchange turns it off when it closes.
    _sound = true;
    _checkCount = 0;
    Paint();
    SetTimer(TIMER::FORMAT_CHEKC_CARD, TICK_MS);
    Singleton<LED>::Inst()->Set(LED::ERROR);
    RunMode().turnOnLcd();
}

bool CardWarning::IsOwnTick(const ipc_msg_t& msg) const
{
    // Only this window's own check timer counts as a tick, so other timers cannot change
    // `_checkCount`.
    return msg.wnd == _wnd && msg.param1 == TIMER::FORMAT_CHEKC_CARD;
}

void CardWarning::CountTick()
{
    // The check comes before the increment, so the sound plays on the first tick and then on every
    // SOUND_EVERY_TICKS-th tick, e.g. ticks 0, 5 and 10 if that value is 5.
    if (_checkCount % SOUND_EVERY_TICKS == 0 && _sound)
        Singleton<Sound>::Inst()->Play(Sound::change_sd);
    ++_checkCount;
}

void SDWriteError::OnInit(ipc_msg_t&)
{
    Log("Entered\n");
    Enter();
}

void SDWriteError::OnTimer(ipc_msg_t& msg)
{
    if (!IsOwnTick(msg))
        return;
    // In parking mode, a shutdown request goes to the main window on every tick while the warning
    // stays up.
    if (RunMode().isParkingMode()) {
        Log("Parking Mode-Power-off\n");
        UIQueue::Inst()->SendMessage(WND::CMAIN_DVR, WM::SHUTDOWN, 0, 0, nullptr);
    }
    CountTick();
    // The warning stays until the card is both not inserted and not detected. There is no tick
    // limit.
    if (!Devices()->IsSdCardInserted() && !Devices()->IsSdCardDetected())
        Close(WND::LIVEVIEW, 0);
    else
        SetTimer(TIMER::FORMAT_CHEKC_CARD, TICK_MS);
}

// No click: the warning's own voice is playing.
void SDWriteError::OnButton(ipc_msg_t& msg)
{
    if (msg.param1 != PARAM1::KEY_OK)
        return;
    Log("KEY_OK - formatting\n");
    Close(WND::FORMATTING, FormatRequest::USE_CURRENT);
}

void SDExchange::OnInit(ipc_msg_t&)
{
    Log("Entered\n");
    Enter();
}

void SDExchange::OnTimer(ipc_msg_t& msg)
{
    if (!IsOwnTick(msg))
        return;
    CountTick();
    // The warning closes when the device goes away or after MAX_TICKS ticks, whichever comes
    // first.
    if (Devices()->DoesDeviceExist() && _checkCount < MAX_TICKS)
        SetTimer(TIMER::FORMAT_CHEKC_CARD, TICK_MS);
    else
        Close(WND::LIVEVIEW, 0);
}

bool SDExchange::OnItem(STR::ID item)
{
    if (item != STR::OK_ENG)
        return false;
    // Clearing the flag before closing keeps this visit silent. Enter turns it back on next time.
    _sound = false;
    Log("KEY_OK - sound off\n");
    Close(WND::LIVEVIEW, 0);
    return true;
}

void BootingCountTest::OnInit(ipc_msg_t&)
{
    Log("Entered\n");
    Enter();
    Pref* pref = Singleton<Pref>::Inst();
    std::snprintf(_str_version, sizeof(_str_version), "%s", ModelVersion().c_str());
    // The count shown is the value before this boot's increment below.
    std::snprintf(_str_count, sizeof(_str_count), "Booting Count = %d", pref->GetBootingCount());
    menus::BindText(*this, ID_VERSION_LINE, _str_version, "txt != nullptr");
    menus::BindText(*this, ID_COUNT_LINE, _str_count, "txt != nullptr");
    pref->IncreaseBootingCount();
    pref->Save();
}

void BootingCountTest::OnTimer(ipc_msg_t& msg)
{
    if (!IsOwnTick(msg))
        return;
    // This warning never calls CountTick, so it counts ticks without playing any sound.
    if (++_checkCount < MAX_TICKS)
        SetTimer(TIMER::FORMAT_CHEKC_CARD, TICK_MS);
    else
        Close(WND::LIVEVIEW, 0);
}

bool BootingCountTest::OnItem(STR::ID item)
{
    if (item != STR::OK)
        return false;
    Log("KEY_OK - sound off\n");
    // OK resets the stored count to zero and saves it at once.
    Singleton<Pref>::Inst()->ResetBootingCount();
    Singleton<Pref>::Inst()->Save();
    Close(WND::LIVEVIEW, 0);
    return true;
}

} // namespace vk
