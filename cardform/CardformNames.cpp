// The names of the card's recording folders and files, derived from the one
// table of them in the class.

#include "cardform/Cardform.h"

#include <cstring>

std::string Cardform::OnRecordingMedium(const std::string& path)
{
    return std::string(RECORDING_MOUNT) + "/" + path;
}

const Cardform::Folder* Cardform::FolderOfName(const char* name)
{
    for (const Folder& folder : FOLDERS) {
        if (strncmp(name, folder.prefix, PREFIX_LENGTH) == 0)
            return &folder;
    }
    return nullptr;
}

std::string Cardform::FreeNameFormat(const char* prefix, int camera)
{
    return std::string(".") + prefix + "90925-%06d" + CAMERA_LETTERS[camera] + FREE_EXTENSION;
}

std::string Cardform::FreeShortNameFormat(const char* prefix, int camera)
{
    return std::string(1, prefix[0]) + "%06d" + CAMERA_LETTERS[camera] + (FREE_EXTENSION + 1);
}
