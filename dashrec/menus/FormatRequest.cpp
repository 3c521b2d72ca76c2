#include "dashrec/menus/FormatRequest.h"

#include "dashrec/core/Pref.h"
#include "dashrec/core/SdCard.h"

namespace vk {

bool IsSdCardMedium()
{
    return !Singleton<Pref>::Inst()->IsInternalStorageUsed();
}

bool IsSdCardLargeEnough()
{
    SdCard* card = Singleton<SdCard>::Inst();
    // Asked by the menus on the main loop: a card that does not answer is too small.
    return card->TotalSpaceWithin() > card->RecommandedTotalSpace();
}

} // namespace vk
