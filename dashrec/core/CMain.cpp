// Start-up's choice of the run mode: the one part of the program that knows
// every run mode, so it is linked above them all.

#include "dashrec/core/CMain.h"

#include "cardform/Cardform.h"
#include "dashrec/core/Pref.h"
#include "dashrec/core/SDDebug.h"
#include "dashrec/core/Shell.h"
#include "dashrec/core/Sound.h"
#include "dashrec/core/Storage.h"
#include "dashrec/devices/Eeprom.h"
#include "dashrec/dvr/CMainDvr.h"
#include "dashrec/modes/ServiceModes.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace vk {

namespace {

// The card's own mount point. Start mounts the SD partition here only for as long as the run-mode
// markers are looked for.
const std::string CARD_ROOT = Cardform::OnRecordingMedium("");

// Both finish markers select the same CMainFinish singleton. The flag is written on every
// selection, so whichever marker is found sets it.
CMainHandler* FinishMode(bool second)
{
    CMainFinish* mode = Singleton<CMainFinish>::Inst();
    mode->_finish2_mode = second;
    return mode;
}

// `file` refers to one of CMain's marker names. `select` returns the handler singleton for that
// mode. The lambdas capture nothing, so they convert to this plain function pointer. Those that
// return a derived type spell out CMainHandler* as their return type.
struct RunModeMarker {
    const std::string& file;
    const char* banner;
    CMainHandler* (*select)();
};

// Tested in this order; the first marker that exists wins.
const RunModeMarker RUN_MODE_MARKERS[] = {
    { CMain::FACTORY_FILE, "\n========== factory mode ==========", [] () -> CMainHandler* { return Singleton<CMainFactory>::Inst(); } },
    { CMain::VOLTAGE_FILE, "\n========== voltage mode ==========", [] () -> CMainHandler* { return Singleton<CMainVoltage>::Inst(); } },
    { CMain::FINISH_FILE, "\n========== finish mode ==========", [] { return FinishMode(false); } },
    { CMain::FINISH2_FILE, "\n========== finish2 mode ==========", [] { return FinishMode(true); } },
    { CMain::WIRELESS_FILE, "\n========== wireless mode ==========", [] () -> CMainHandler* { return Singleton<CMainWiFi>::Inst(); } },
    { CMain::DEVELOPER_FILE, "\n========== developer mode ==========", [] () -> CMainHandler* { return Singleton<CMainDeveloper>::Inst(); } },
    { CMain::SD_RECORD_FILE, "\n========== sd record mode ==========", [] () -> CMainHandler* { return Singleton<CMainSDRecord>::Inst(); } },
};

// F_OK asks only whether the name exists, so a directory or an unreadable file with a marker's
// name also counts.
bool Exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

} // namespace

// Marker names are appended to `cardRoot` as they are, so `cardRoot` must end with its own
// separator.
CMainHandler* CMain::SelectRunMode(const std::string& cardRoot)
{
    for (const RunModeMarker& marker : RUN_MODE_MARKERS) {
        if (Exists(cardRoot + marker.file)) {
            std::printf("%s\n", marker.banner);
            return marker.select();
        }
    }
    // The unlock marker selects no mode of its own. It only forces the unlock in Pref and then
    // falls through to dvr mode. It is checked only when no run-mode marker exists.
    if (Exists(cardRoot + UNLOCK_MENU)) {
        std::printf("\n========== Gold Harbor ==========\n");
        Singleton<Pref>::Inst()->SetForcedUnlock();
    }
    std::printf("\n========== dvr mode with card ==========\n");
    return Singleton<CMainDvr>::Inst();
}

void CMain::Start()
{
    CheckParkingRecovery();
    Singleton<SDDebug>::Inst()->Init();
    Singleton<Pref>::Inst()->SetStore(Singleton<Eeprom>::Inst());
    Singleton<Pref>::Inst()->Init();
    Singleton<Sound>::Inst()->Init();
    Singleton<Sound>::Inst()->SetUserVolume();
    _rear = std::make_shared<RearCamera>();

    CMainHandler* mode = nullptr;
    Storage* storage = Singleton<Storage>::Inst();
    // Without a card no marker can be read, so dvr mode is taken directly.
    if (!storage->IsSdCardInserted()) {
        std::printf("\n========== dvr mode NO CARD ==========\n");
        mode = Singleton<CMainDvr>::Inst();
    } else {
        char cmd[64];
        VK_FORMAT_COMMAND(cmd, "mount %s %s", storage->SdPartition().c_str(), CARD_ROOT.c_str());
        std::system(cmd); // a failed mount just leaves no marker to find
        // Markers are read between mount and umount, so the card is unmounted again before the
        // chosen mode is initialized.
        mode = SelectRunMode(CARD_ROOT);
        VK_FORMAT_COMMAND(cmd, "umount %s", storage->SdPartition().c_str());
        std::system(cmd);
    }
    // Every chosen mode runs the same three calls in this order.
    mode->Initialize(true);
    mode->Start();
    mode->Finalize();
}

} // namespace vk
