#include "dashrec/core/SdCard.h"

#include "dashrec/core/SDDebug.h"
#include "dashrec/core/Storage.h"

namespace vk {

SdCard::SdCard()
    : BackupMedium({ Singleton<Storage>::Inst()->SdDevice(), Singleton<Storage>::Inst()->SdPartition(),
                       Singleton<Storage>::Inst()->SD_MOUNT_POSITION, "[SdCard]", true, true },
          _mutex)
{
}

// The flag is kept without the card's lock: a format or a call that the card
// holds keeps that lock, and the main loop's card timer sets the flag.
bool SdCard::IsFormatNeeded()
{
    Singleton<SDDebug>::Inst()->Print("[SdCard]IsFormatNeeded::_formatted - %s\n", _formatted.load() ? "true" : "false");
    return !_formatted;
}

void SdCard::SetFormatNeeded()
{
    Singleton<SDDebug>::Inst()->Print("[SdCard]SetFormatNeeded\n");
    _formatted = false;
}

void SdCard::SetFormatDone()
{
    Singleton<SDDebug>::Inst()->Print("[SdCard]SetFormatDone\n");
    _formatted = true;
}

} // namespace vk
