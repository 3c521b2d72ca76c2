/*
 * Two dialogs ask for a format of the recording medium: a menu dialog with OK and Cancel, and a
 * forced dialog with a single OK. Both show texts chosen by whether the SD card or internal memory
 * is in use. On OK, both run the card checks in RequestFormat and then close into the formatting
 * window with the request. Both poll for the card every CHECK_CARD_MS. The forced dialog can also
 * arm a delayed shutdown in parking mode.
 */
#include "dashrec/menus/FormatDialogs.h"

#include "dashrec/core/MessageQueue.h"
#include "dashrec/core/RunModeHooks.h"
#include "dashrec/core/Storage.h"
#include "dashrec/menus/FormatRequest.h"

namespace vk {

namespace {

bool DoesDeviceExist()
{
    return Singleton<Storage>::Inst()->DoesDeviceExist();
}

} // namespace

void FormatDialog::ShowTexts(STR::ID title)
{
    bool sd = IsSdCardMedium();
    SetText(ID_MESSAGE_1, title, "msg1 != nullptr");
    SetText(ID_MESSAGE_2, sd ? STR::SD_ALL_FILE_DELETE : STR::MEMROY_ALL_FILE_DELETE, "msg2 != nullptr");
    SetText(ID_MESSAGE_3, STR::RESTART_AFTER_FORMAT, "msg3 != nullptr");
}

// The checks apply only when the SD card is the medium. A missing card returns silently and leaves
// the dialog open. A card that is too small raises a message box over this window and also
// returns. Internal memory goes straight to the close.
void FormatDialog::RequestFormat(int request, bool logSmall)
{
    if (IsSdCardMedium()) {
        if (!DoesDeviceExist())
            return;
        if (!IsSdCardLargeEnough()) {
            if (logSmall)
                Log("under 16G, closing\n");
            RunMode().setMessageBox(STR::USE_16GB_OR_MORE, _wnd);
            return;
        }
    }
    Log("OK selected, closing\n");
    // The request flag travels to the formatting window as the close parameter.
    Close(WND::FORMATTING, request);
}

CMenuFormat::CMenuFormat(WND::ID wnd)
    : FormatDialog(wnd, "CMenuFormat", { STR::HOME, STR::MENU_RETURN, STR::CANCEL, STR::OK })
{
}

// param1 packs both the caller and the request flag, which FormatRequest unpacks.
void CMenuFormat::OnInit(ipc_msg_t& msg)
{
    // Back from the message box the dialog keeps the request it was opened with.
    if (FormatRequest::CallerOf(msg.param1) != WND::MESSAGE_BOX)
        _format = FormatRequest::FlagOf(msg.param1);
    SetCaller(FormatRequest::CallerOf(msg.param1));
    Log("OnInit, _caller:%d, _format:0x%08X\n", _caller, static_cast<unsigned>(_format));
    ShowTexts(IsSdCardMedium() ? STR::FORMAT_SD : STR::FORMAT_INTERNAL_MEMORY);
    Paint();
    // The card check re-arms itself in OnTimer, so this single call starts the polling.
    SetTimer(TIMER::FORMAT_CHEKC_CARD, CHECK_CARD_MS);
}

// The card is watched only while it is the medium.
void CMenuFormat::OnTimer(ipc_msg_t& msg)
{
    if (msg.param1 != TIMER::FORMAT_CHEKC_CARD || !IsSdCardMedium())
        return;
    // A vanished card closes the dialog back to its caller, and since the timer is not re-armed,
    // the polling stops.
    if (!DoesDeviceExist())
        Close(_caller);
    else
        SetTimer(TIMER::FORMAT_CHEKC_CARD, CHECK_CARD_MS);
}

bool CMenuFormat::OnItem(STR::ID item)
{
    switch (item) {
    case STR::OK:
        // true makes RequestFormat log the small-card case.
        RequestFormat(_format, true);
        return true;
    case STR::CANCEL:
        Log("CANCEL selected, closing\n");
        Close(_caller);
        return true;
    default:
        return false;
    }
}

// The flag is static, so the parking shutdown is armed at most once for all forced dialogs.
// Nothing shown resets it.
bool CForcedFormat::_parkingShutdownArmed = false;

CForcedFormat::CForcedFormat(WND::ID wnd) : FormatDialog(wnd, "CForcedFormat", { STR::OK_ENG })
{
}

void CForcedFormat::OnInit(ipc_msg_t&)
{
    Log("OnInit\n");
    ShowTexts(STR::FORMAT_REQUIRED_FOR_RECORDING);
    Paint();
    SetTimer(TIMER::FORMAT_CHEKC_CARD, CHECK_CARD_MS);
}

bool CForcedFormat::OnItem(STR::ID item)
{
    if (item != STR::OK_ENG)
        return false;
    // The forced dialog always formats with the current settings and does not log a small card.
    RequestFormat(FormatRequest::USE_CURRENT, false);
    return true;
}

void CForcedFormat::OnTimer(ipc_msg_t& msg)
{
    if (msg.param1 == TIMER::FORMAT_CHEKC_CARD) {
        OnCheckCard();
    } else if (msg.param1 == TIMER::NO_SDCARD_IN_PARKING_MODE) {
        Log("NO_SDCARD_IN_PARKING_MODE... go to shutdown\n");
        // The shutdown goes to the main DVR window rather than to this dialog.
        UIQueue::Inst()->SendMessage(WND::CMAIN_DVR, WM::SHUTDOWN, 0, 0, nullptr);
    }
}

void CForcedFormat::OnCheckCard()
{
    // Re-armed before the checks, so the polling continues whatever they find.
    SetTimer(TIMER::FORMAT_CHEKC_CARD, CHECK_CARD_MS);
    if (IsSdCardMedium() && !DoesDeviceExist())
        Close(WND::LIVEVIEW);
    // This runs in parking mode whether or not the card was found above. PARKING_SHUTDOWN_MS
    // later, the timer branch shuts the device down.
    if (RunMode().isParkingMode() && !_parkingShutdownArmed) {
        _parkingShutdownArmed = true;
        SetTimer(TIMER::NO_SDCARD_IN_PARKING_MODE, PARKING_SHUTDOWN_MS);
        Log("NO_SDCARD_IN_PARKING_MODE... wait for 60 sec\n");
    }
}

} // namespace vk
