/*
 * The backup menu lists copying recent files, copying whole folders, choosing files and formatting
 * USB memory, and opens the window for the chosen entry only when its storage is present;
 * otherwise it shows a message box. OnInit records the caller, binds the version text, hides the
 * USB format button and paints before LoadIfStale runs. OnItem maps the focused string to one of
 * two checks, which close this window toward the next one.
 */
#include "dashrec/menus/CBackupFile.h"

#include "dashrec/core/Pref.h"
#include "dashrec/core/RunModeHooks.h"
#include "dashrec/core/SDDebug.h"
#include "dashrec/core/Storage.h"
#include "dashrec/menus/MenuHelpers.h"
#include "dashrec/ui/Resource.h"

namespace vk {

// The six contents go in this order, and the 6 given to FileListsMenu is their count.
CBackupFile::CBackupFile(WND::ID wnd) : FileListsMenu(wnd, 6, "[CBackupFile]", "[CBackupFile]Back to Main\n")
{
    for (STR::ID text :
        { STR::HOME, STR::MENU_RETURN, STR::COPY_RECENT_FILES, STR::COPY_FOLDER, STR::SELECT_FILE, STR::USB_FORMAT })
        AddContent(text);
    SetStartPage();
}

void CBackupFile::OnInit(ipc_msg_t& msg)
{
    SetCaller(static_cast<WND::ID>(msg.param1));
    Log()->Print("[CBackupFile]OnInit, _caller:%d\n", _caller);
    menus::BindText(*this, ID_VERSION, Resource::Inst()->GetVersion(), "version != nullptr");
    // The USB format button is hidden again on every init, whatever state the window was left in.
    menus::Show(*this, BT_USB_FORMAT, false);
    SendMessage(_wnd, WM::PAINT, 0, 0);
    // The paint request is sent before the lists are loaded.
    LoadIfStale();
}

void CBackupFile::OnItem(STR::ID item)
{
    switch (item) {
    case STR::COPY_RECENT_FILES:
        OpenCopyMenu(WND::COPY_RECENT);
        break;
    case STR::COPY_FOLDER:
        OpenCopyMenu(WND::COPY_FOLDER);
        break;
    case STR::SELECT_FILE:
        OpenCopyMenu(WND::SELECT_FILE);
        break;
    case STR::USB_FORMAT:
        OpenUsbFormat();
        break;
    default:
        VK_ASSERT(0 && "[CBackupFile]Invalid string id");
    }
}

// Copies go from the internal storage to the SD card: both must be in use.
void CBackupFile::OpenCopyMenu(WND::ID menu)
{
    // When either check fails, the message box returns to WND::MAINMENU. A missing USB memory in
    // OpenUsbFormat returns to this window instead.
    if (Singleton<Pref>::Inst()->IsInternalStorageUsed() && Singleton<Storage>::Inst()->IsSdCardInserted())
        SendMessage(_wnd, WM::CLOSE, menu, _wnd);
    else
        RunMode().setMessageBox(STR::NO_STORAGE_FOR_BACKUP, WND::MAINMENU);
}

void CBackupFile::OpenUsbFormat()
{
    if (Singleton<Storage>::Inst()->IsUsbMemoryInserted())
        SendMessage(_wnd, WM::CLOSE, WND::USB_FORMAT_DIALOG, _wnd);
    else
        RunMode().setMessageBox(STR::NO_USB_MEMORY, _wnd);
}

} // namespace vk
