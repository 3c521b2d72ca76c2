// The recording medium's layout check at every card insertion, with the
// card-layout class that lays cards out.

#include "dashrec/core/Storage.h"

#include "cardform/Cardform.h"
#include "dashrec/core/Pref.h"
#include "dashrec/core/SDDebug.h"

#include <cstdio>
#include <string>

namespace vk {

// The card's reads are made outside the lock: a card that does not answer
// holds them, and every question about the slot takes the lock.
bool Storage::CheckDevice()
{
    Pref* pref = Singleton<Pref>::Inst();
    bool internal = IsInternal();
    Cardform layout;
    if (internal)
        layout.SetEmmc();
    layout.SetMstarPark();
    const std::string& device = internal ? EmmcPartiion() : SdDevice();
    bool read = layout.Init2(device.c_str(), pref->GetFrontCameraResolutionHeight(),
                    pref->GetRearCameraResolutionHeight(), pref->GetFps(), pref->GetParkingFps())
        == 0;
    bool verified = read && layout.VerifyDisk();
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!read) {
        _fileSystem = 0;
        return false;
    }
    _fileSystem = static_cast<char>(layout.GetFileSystem());
    _normalRecords = layout.mNormalRecords;
    _blocks = layout.mBlocks;
    const std::string rule(55, '=');
    std::printf("%s\n%s, FileSystem:%02X\n%s\n", rule.c_str(),
        verified ? "               Verify OK" : "              Verify FAIL", static_cast<unsigned char>(_fileSystem),
        rule.c_str());
    std::fflush(stdout);
    if (!verified)
        return false;
    Singleton<SDDebug>::Inst()->SetTotalFiles(layout.mBlocks, layout.mNormalRecords, layout.mParkingNormalRecords);
    return true;
}

} // namespace vk
