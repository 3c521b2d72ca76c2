#pragma once
// The recording controller's record kinds, which choose a recording's folder
// and name prefix on the card.

#include "cardform/Cardform.h"

#include <map>
#include <string>

namespace vk::RECTYPE {

enum RECORD { NORMAL = 0, EVENT = 1, MANUAL = 2, PARKING = 3, PARKING_EVENT = 4, MAX_TYPE = 5 };

// A parked event lands in the event folder with the event prefix.
constexpr Cardform::FolderIndex FOLDER_OF[MAX_TYPE] = { Cardform::NORMAL, Cardform::EVENT, Cardform::MANUAL,
    Cardform::PARKING, Cardform::EVENT };

// The folders of the media engine's record types by name, each with its files' prefix.
inline std::map<std::string, std::string> RecordFolderPrefixes()
{
    std::map<std::string, std::string> prefixes;
    for (int type = 0; type < Cardform::RECORD_TYPES; ++type)
        prefixes.emplace(Cardform::FOLDERS[type].name, Cardform::FOLDERS[type].prefix);
    return prefixes;
}

} // namespace vk::RECTYPE
