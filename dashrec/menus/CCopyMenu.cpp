/*
 * Two copy menus share CCopyMenu, and a Kind gives each one its log tag and four items. An item
 * carries its text, its copy list type, a log name and, for folders, the folder's name. Choosing
 * an item does three things: it refuses an empty folder, checks that the internal storage is in
 * use and the SD card answers, and sets CopyList's type and medium. It then closes to the copy
 * window, or to the SD format dialog when the card is not FAT. CFolder also shows each folder's
 * file count beside its item and shows the parking item only in parking mode.
 */
#include "dashrec/menus/CCopyMenu.h"

#include "cardform/Cardform.h"
#include "dashrec/core/Pref.h"
#include "dashrec/core/RunModeHooks.h"
#include "dashrec/core/SDDebug.h"
#include "dashrec/core/SdCard.h"
#include "dashrec/core/Storage.h"
#include "dashrec/menus/FileLists.h"
#include "dashrec/menus/MenuHelpers.h"
#include "dashrec/ui/Resource.h"

#include <cstdio>

namespace vk {

namespace {

// The folders here are nullptr, so StartCopy skips its emptiness check for every recent-time list.
const CCopyMenu::Kind RECENT = {
    "[CRecent]",
    {
        { STR::LAST_5_MINUTES, LISTTYPE::LAST_5_MINUTES_LIST, "LAST_5_MINUTES", nullptr },
        { STR::LAST_15_MINUTES, LISTTYPE::LAST_15_MINUTES_LIST, "LAST_15_MINUTES", nullptr },
        { STR::LAST_30_MINUTES, LISTTYPE::LAST_30_MINUTES_LIST, "LAST_30_MINUTES", nullptr },
        { STR::BACKUP_MOMORY_CAPACITY, LISTTYPE::SD_CAPACITY_LIST, "BACKUP_MOMORY_CAPACITY", nullptr },
    },
};

// UpdateSubText writes the count of FOLDER.items[i].folder into _sub[i], so this order must match
// the order of the sub texts on screen.
const CCopyMenu::Kind FOLDER = {
    "[CFolder]",
    {
        { STR::NORMAL_FOLDER, LISTTYPE::NORMAL_RECORD_LIST, "NORMAL_FOLDER",
            Cardform::FOLDERS[Cardform::NORMAL].name },
        { STR::EVENT_FOLDER, LISTTYPE::EVENT_RECORD_LIST, "EVENT_FOLDER",
            Cardform::FOLDERS[Cardform::EVENT].name },
        { STR::MANUAL_FOLDER, LISTTYPE::MANUAL_RECORD_LIST, "MANUAL_FOLDER",
            Cardform::FOLDERS[Cardform::MANUAL].name },
        { STR::PARKING_FOLDER, LISTTYPE::PARKING_RECORD_LIST, "PARKING_FOLDER",
            Cardform::FOLDERS[Cardform::PARKING].name },
    },
};

} // namespace

// The contents go HOME, MENU_RETURN, the kind's items, then SD_CARD and USB. With four items that
// makes the 8 given to MessageHandler.
CCopyMenu::CCopyMenu(WND::ID wnd, const Kind& kind) : MessageHandler(wnd, 8), _kind(kind)
{
    AddContent(STR::HOME);
    AddContent(STR::MENU_RETURN);
    for (const Item& item : kind.items)
        AddContent(item.text);
    AddContent(STR::SD_CARD);
    AddContent(STR::USB);
    SetStartPage();
}

CRecent::CRecent(WND::ID wnd) : CCopyMenu(wnd, RECENT) {}

CFolder::CFolder(WND::ID wnd) : CCopyMenu(wnd, FOLDER)
{
    for (int i = 0; i < FOLDERS; ++i) {
        // The sub texts start at TXTSUB_OFFSET + 2 because HOME and MENU_RETURN take the first two
        // places. Each sub text points at its _sub buffer, so UpdateSubText changes the text with
        // no rebinding.
        static_cast<obj_text*>(menus::Child(*this, TXTSUB_OFFSET + 2 + i, "sub != nullptr"))->text_ptr = _sub[i];
    }
}

void CCopyMenu::OnMessage(ipc_msg_t& msg)
{
    // A message that is not accepted, or that DispatchBasic handles, ends here. Only CONNECT_USB
    // gets its own handling, which goes back to live view.
    if (!menus::Accepts(*this, msg, _kind.tag) || menus::DispatchBasic(*this, msg))
        return;
    switch (msg.cmd) {
    case WM::CONNECT_USB:
        SendMessage(_wnd, WM::CLOSE, WND::LIVEVIEW, _wnd);
        break;
    default:
        break;
    }
}

void CCopyMenu::OnInit(ipc_msg_t& msg)
{
    SetCaller(WND::ID(msg.param1));
    Log()->Print("%sOnInit, _caller:%d\n", _kind.tag, _caller);
    static_cast<obj_text*>(menus::Child(*this, ID_VERSION, "txt != nullptr"))->text_ptr = Resource::Inst()->GetVersion();
    HideSelectStorage();
    SendMessage(_wnd, WM::PAINT, 0, 0);
}

void CFolder::OnInit(ipc_msg_t& msg)
{
    CCopyMenu::OnInit(msg);
    bool parking = Singleton<Pref>::Inst()->IsParkingModeOn();
    // The parking item and its count text are shown or hidden together.
    menus::Show(*this, PARKING_ITEM, parking);
    menus::Show(*this, TXTSUB_OFFSET + PARKING_ITEM, parking);
    UpdateSubText();
}

void CCopyMenu::HideSelectStorage()
{
    menus::Show(*this, BT_SDCARD, false);
    menus::Show(*this, BT_USB, false);
}

void CFolder::HideSelectStorage()
{
    CCopyMenu::HideSelectStorage();
    // The counts are refreshed every time the storage choice is hidden, which also happens on
    // every OnInit through CCopyMenu::OnInit.
    UpdateSubText();
}

void CFolder::UpdateSubText()
{
    for (int i = 0; i < FOLDERS; ++i)
        std::snprintf(_sub[i], sizeof(_sub[i]), "%u",
            static_cast<unsigned>(Singleton<FileLists>::Inst()->GetSize(FOLDER.items[i].folder)));
}

void CCopyMenu::OnButton(ipc_msg_t& msg)
{
    MessageHandler::OnButton(msg);
    // The menu key goes back to the previous menu. Any key but OK does nothing more.
    if (msg.param1 == PARAM1::KEY_MENU) {
        Log()->Print("%sBack to BACKUP_FILE\n", _kind.tag);
        SendMessage(_wnd, WM::CLOSE, WND::PREVIOUS_MENU, _wnd);
        return;
    }
    if (msg.param1 != PARAM1::KEY_OK)
        return;
    STR::ID text = GetStringIdOfFocusedButton();
    switch (text) {
    case STR::HOME:
        menus::BackToLiveview(*this);
        return;
    case STR::MENU_RETURN:
        // MENU_RETURN resends itself as a silent menu key press, so it takes the same path as the
        // key.
        SendMessage(_wnd, WM::BUTTON, PARAM1::KEY_MENU, PARAM2::NO_SOUND);
        return;
    case STR::SD_CARD:
    case STR::USB:
        OnStorageChoice();
        return;
    default:
        break;
    }
    // Any other focused text must be one of the kind's items, and a text that matches none is
    // reported.
    for (const Item& item : _kind.items) {
        if (item.text == text) {
            StartCopy(item);
            return;
        }
    }
    VK_ASSERT_REPORT("0 && \"Invalid string id\"");
}

void CCopyMenu::OnStorageChoice()
{
    // A storage choice is reported when the USB button is not shown. Choosing either storage
    // button only hides both of them again.
    if (!GetStateComponent(_wnd, BT_USB)->IsShown())
        VK_ASSERT_REPORT("0 && \"Invalid string\"");
    HideSelectStorage();
    SendMessage(_wnd, WM::PAINT, 0, 0);
}

void CCopyMenu::StartCopy(const Item& item)
{
    // An empty folder is only logged, and the menu stays open with no message.
    if (item.folder != nullptr && Singleton<FileLists>::Inst()->GetSize(item.folder) == 0) {
        Log()->Print("%s%s empty\n", _kind.tag, item.name);
        return;
    }
    // A card that does not answer is no storage to back up to.
    BackupMedium::Readiness card = BackupMedium::Readiness::SILENT;
    if (Singleton<Pref>::Inst()->IsInternalStorageUsed() && Singleton<Storage>::Inst()->IsSdCardInserted())
        card = Singleton<SdCard>::Inst()->ReadyForCopy(true);
    if (card == BackupMedium::Readiness::SILENT) {
        Log()->Print("%s%s No Storage\n", _kind.tag, item.name);
        RunMode().setMessageBox(STR::NO_STORAGE_FOR_BACKUP, WND::MAINMENU);
        return;
    }
    Singleton<CopyList>::Inst()->SetListType(item.kind);
    Singleton<CopyList>::Inst()->SetListMedia(LISTMEDIA::SDCARD);
    // A FAT card goes to the copy window. Any other readiness except SILENT goes to the SD format
    // dialog first.
    SendMessage(_wnd, WM::CLOSE,
        card == BackupMedium::Readiness::FAT ? WND::COPY_PROCEDURE : WND::SD_FORMAT_DIALOG, _wnd);
}

} // namespace vk
