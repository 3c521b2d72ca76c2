/*
 * Describes one recording to be backed up, derived from its fixed-length file name. The name's
 * prefix selects the record kind, and from it the folder. The folder gives both the source path on
 * the recording medium and the destination on the chosen backup medium. Digits at fixed offsets in
 * the name give the recording time, and a stat of the source file gives its size in MiB.
 */
#include "dashrec/menus/CopyFile.h"

#include "common/Calendar.h"
#include "dashrec/core/SDDebug.h"
#include "dashrec/core/Storage.h"
#include "dashrec/menus/CopyList.h"

#include <cstdio>
#include <sys/stat.h>

namespace vk {

namespace {

// The folder of a kind of recording, on the recording medium and on a backup.
const char* FolderName(RECTYPE::RECORD type)
{
    if (type < RECTYPE::NORMAL || type >= Cardform::RECORD_TYPES)
        VK_ASSERT_REPORT("0 && \"Invalid RECTYPE\"");
    // `FOLDER_OF` maps a record kind to its folder row, whose name is also the folder name on the
    // backup.
    return Cardform::FOLDERS[RECTYPE::FOLDER_OF[type]].name;
}

const int SIZE_TRIES = 3;

int TwoDigits(const std::string& text, size_t at)
{
    return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

} // namespace

void CopyFile::SetRecordType()
{
    VK_ASSERT(name != nullptr);
    VK_ASSERT(name->size() == VIDEO_FILE_LENGTH);
    // Every kind is tried, so if several prefixes match, the last one wins. If none matches,
    // `type` keeps its previous value.
    for (int kind = RECTYPE::NORMAL; kind < Cardform::RECORD_TYPES; ++kind)
        if (name->compare(0, Cardform::PREFIX_LENGTH, Cardform::FOLDERS[RECTYPE::FOLDER_OF[kind]].prefix) == 0)
            type = RECTYPE::RECORD(kind);
}

void CopyFile::MakeFullName()
{
    // This runs on every call, before the cached size is checked, so `fullname` is set even for
    // files measured earlier.
    SetRecordType();
    fullname = Cardform::OnRecordingMedium(std::string(FolderName(type)) + "/" + *name);
}

void CopyFile::GetSize()
{
    MakeFullName();
    if (size != 0)
        return;
    VK_ASSERT(fullname.size() != 0);
    for (int attempt = 0; attempt < SIZE_TRIES; ++attempt) {
        struct stat info {};
        if (stat(fullname.c_str(), &info) == 0) {
            // Shifting right by 20 gives whole MiB, rounded down: 157,286,400 bytes gives 150. A
            // file under 1 MiB stays 0 and is measured again on the next call.
            size = static_cast<int>(info.st_size >> 20);
            return;
        }
        Singleton<SDDebug>::Inst()->Print("[CopyFile]%s GetSize() error\n", name->c_str());
    }
}

void CopyFile::GetTime()
{
    VK_ASSERT(name != nullptr);
    VK_ASSERT(name->size() == VIDEO_FILE_LENGTH);
    // Whether summer time applied is the calendar's to say, not the name's.
    stamp = calendar::LocalSeconds(2000 + TwoDigits(*name, 4), TwoDigits(*name, 6), TwoDigits(*name, 8),
        TwoDigits(*name, 11), TwoDigits(*name, 13), TwoDigits(*name, 15));
}

std::string CopyFile::Destination()
{
    Storage* storage = Singleton<Storage>::Inst();
    const std::string& mount = Singleton<CopyList>::Inst()->GetListMedia() == LISTMEDIA::USB
        ? storage->USB_MOUNT_POSITION
        : storage->SD_MOUNT_POSITION;
    VK_ASSERT(name != nullptr);
    char dest[128];
    // The path is mount/folder/name. Anything of 128 characters or more is reported.
    if (std::snprintf(dest, sizeof(dest), "%s/%s/%s", mount.c_str(), FolderName(type), name->c_str())
        >= static_cast<int>(sizeof(dest)))
        VK_ASSERT_REPORT("strlen(dest) < sizeof(dest)");
    return dest;
}

} // namespace vk
