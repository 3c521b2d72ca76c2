/*
 * Main menu window: four entries open their sub-windows through the link table, while PLAYBACK and
 * BACKUP_FILE first check the storage state. The menu key returns to the live view.
 */
#include "dashrec/menus/CMenu.h"

#include "dashrec/core/Pref.h"
#include "dashrec/core/RunModeHooks.h"
#include "dashrec/core/SDDebug.h"
#include "dashrec/core/Storage.h"
#include "dashrec/menus/FileLists.h"

namespace vk {

namespace {

// Each link pairs a button text with the window it closes to, plus an optional log line.
const SettingsWindow::Link LINKS[] = {
    { STR::MEMORY_MGT, WND::MEMORY, nullptr },
    { STR::RECORDING, WND::NORMAL_RECORDING, "[Main Menu]RECORDING selected\n" },
    { STR::PARKING_MODE, WND::PARKING, nullptr },
    { STR::SYSTEM, WND::SYSTEM, "[Main Menu]SYSTEM selected\n" },
};

} // namespace

CMenu::CMenu(WND::ID wnd)
    : SettingsWindow(wnd, "CMenu",
          { STR::MENU_RETURN, STR::PLAYBACK, STR::BACKUP_FILE, STR::MEMORY_MGT, STR::RECORDING, STR::PARKING_MODE,
              STR::SYSTEM },
          VERSION_LINE | WATCHES_USB)
{
    SetLinks(LINKS);
}

void CMenu::OnInit(ipc_msg_t& msg)
{
    Log("OnInit\n");
    ShowVersionLine();
    // Entered from the live view, directly or through the PIN pad of a locked
    // menu: recordings were made meanwhile.
    if (msg.param1 == WND::LIVEVIEW || msg.param1 == WND::MENU_PW)
        Singleton<FileLists>::Inst()->SetReload();
    Paint();
}

void CMenu::OnClose(ipc_msg_t& msg)
{
    Log("OnClose\n");
    MessageHandler::OnClose(msg);
}

bool CMenu::OnItem(STR::ID item)
{
    // Items not handled here return false so the base can follow the links.
    if (item == STR::PLAYBACK)
        OnPlayback();
    else if (item == STR::BACKUP_FILE)
        OnBackup();
    else
        return false;
    return true;
}

void CMenu::OnPlayback()
{
    vk::Log()->Print("[Main Menu]PLAYBACK selected\n");
    // Playback needs something to read: the internal memory in use, or otherwise an inserted card.
    // Without either, a box opens over this window.
    if (Singleton<Pref>::Inst()->IsInternalStorageUsed() || Singleton<Storage>::Inst()->IsSdCardInserted())
        Close(WND::PLAYBACK);
    else
        RunMode().setMessageBox(STR::NO_SD_CARD, _wnd);
}

void CMenu::OnBackup()
{
    // Backups go from the internal memory to the card.
    if (Singleton<Pref>::Inst()->IsInternalStorageUsed() && Singleton<Storage>::Inst()->IsSdCardInserted()) {
        vk::Log()->Print("[Main Menu]BACKUP_FILE selected\n");
        Close(WND::BACKUP_FILE);
    } else {
        vk::Log()->Print("[Main Menu]BACKUP_FILE selected, no sdcard\n");
        // A box over this window is shown when recording is not on the internal memory or no card
        // is inserted.
        RunMode().setMessageBox(STR::NO_USB_MEMORY, _wnd);
    }
}

void CMenu::OnMenuKey()
{
    vk::Log()->Print("[Main Menu]Back to Liveview\n");
    // The menu key skips any intermediate windows and returns straight to the live view.
    CloseToLiveview();
}

} // namespace vk
