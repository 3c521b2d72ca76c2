/*
 * Playback menu for the four recording folders, showing under each button the number of files in
 * that folder. A folder's list window opens only when the folder has files. The counts come from
 * the shared FileLists and are written into _sub, whose strings the sub-text objects point at.
 */
#include "dashrec/menus/CMenuPlayback.h"

#include "cardform/Cardform.h"
#include "dashrec/core/SDDebug.h"
#include "dashrec/menus/FileLists.h"
#include "dashrec/menus/MenuHelpers.h"
#include "dashrec/ui/Resource.h"

#include <cstdio>

namespace vk {

namespace {

// The folders in button order, with the list window each opens.
struct Folder {
    // Button text, folder name in FileLists, list window to open, and the log line for an empty
    // folder.
    STR::ID text;
    const char* name;
    WND::ID list;
    const char* emptyLog;
};

const Folder FOLDERS[] = {
    { STR::NORMAL_REC, Cardform::FOLDERS[Cardform::NORMAL].name,
        WND::NORMAL_LIST, "[CMenuPlayback]NORMAL_RECORDING empty\n" },
    { STR::EVENT_REC, Cardform::FOLDERS[Cardform::EVENT].name,
        WND::EVENT_LIST, "[CMenuPlayback]EVENT_RECORDING empty\n" },
    { STR::MANUAL_REC, Cardform::FOLDERS[Cardform::MANUAL].name,
        WND::MANUAL_LIST, "[CMenuPlayback]MANUAL_RECORDING empty\n" },
    { STR::PARKING_REC, Cardform::FOLDERS[Cardform::PARKING].name,
        WND::PARKING_LIST, "[CMenuPlayback]PARKING_RECORDING empty\n" },
};

// The folder buttons follow HOME and MENU_RETURN.
constexpr int FIRST_FOLDER_BUTTON = 2;

} // namespace

// Six contents: HOME and MENU_RETURN, then the four folders in FOLDERS order.
CMenuPlayback::CMenuPlayback(WND::ID wnd)
    : FileListsMenu(wnd, 6, "[CMenuPlayback]", "[CMenuPlayback]KEY_MENU pressed, closing\n")
{
    for (STR::ID text : { STR::HOME, STR::MENU_RETURN })
        AddContent(text);
    for (const Folder& folder : FOLDERS)
        AddContent(folder.text);
    for (int i = 0; i < FOLDER_COUNT; i++) {
        // Sub-text ids follow the button index, so folder i uses the sub text of button 2 + i.
        int id = TXTSUB_OFFSET + FIRST_FOLDER_BUTTON + i;
        obj_common* sub = GetStateComponent(_wnd, id);
        if (sub == nullptr) {
            std::printf("id:%d, sub:%d\n", _wnd, id);
            VK_ASSERT(sub != nullptr);
        }
        // The text object is bound to _sub[i], so later snprintf calls into _sub change what is
        // shown.
        menus::BindText(*this, id, _sub[i], "sub != nullptr");
    }
    SetStartPage();
}

void CMenuPlayback::OnInit(ipc_msg_t& msg)
{
    SetCaller(static_cast<WND::ID>(msg.param1));
    Log()->Print("[CMenuPlayback]OnInit, _caller[%d]\n", _caller);
    // The version line is bound again on each opening.
    menus::BindText(*this, ID_VERSION, Resource::Inst()->GetVersion(), "version != nullptr");
    SendMessage(_wnd, WM::PAINT, 0, 0);
    // When LoadIfStale reports true, every count is set to "0".
    if (LoadIfStale()) {
        for (char* sub : _sub)
            std::snprintf(sub, sizeof(_sub[0]), "0");
    }
}

void CMenuPlayback::UpdateSubText()
{
    FileLists* lists = Singleton<FileLists>::Inst();
    for (int i = 0; i < FOLDER_COUNT; i++)
        std::snprintf(_sub[i], sizeof(_sub[i]), "%zu", lists->GetSize(FOLDERS[i].name));
}

void CMenuPlayback::OnItem(STR::ID item)
{
    for (const Folder& folder : FOLDERS) {
        if (folder.text != item)
            continue;
        // An empty folder only logs, and the menu stays open.
        if (Singleton<FileLists>::Inst()->GetSize(folder.name) != 0)
            SendMessage(_wnd, WM::CLOSE, folder.list, _wnd);
        else
            Log()->Print("%s", folder.emptyLog);
        return;
    }
    // Reached only for an item matching no folder.
    VK_ASSERT(0 && "[CMenuPlayback]Invalid string id");
}

} // namespace vk
