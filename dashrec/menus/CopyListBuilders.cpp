/*
 * Builds CopyList's list for each list kind and chooses files by recording time and by free space
 * on the target. MakeList holds the list lock, clears the list and the left-out count, then calls
 * the builder for the current kind. Each builder measures files through CopyFile, subtracts their
 * MiB from Room, and adds them to `_list` while they fit. A builder returns 0 when files were
 * asked for but space refused them, and 1 otherwise.
 */
#include "dashrec/menus/CopyList.h"

#include "cardform/Cardform.h"
#include "dashrec/core/SDDebug.h"
#include "dashrec/core/StorageMedium.h"
#include "dashrec/menus/FileLists.h"

#include <cstring>
#include <functional>

namespace vk {

namespace {

const int SECONDS_PER_MINUTE = 60;
// Taking the whole room of the target is refused for the capacity and selected lists.
const int LEAST_LEFT = 1;

std::shared_ptr<CopyFile> Entry(const char* name)
{
    // GetSize also sets the entry's type and full path, so the entry is ready to copy.
    auto entry = std::make_shared<CopyFile>();
    entry->name = std::make_shared<std::string>(name);
    entry->GetSize();
    return entry;
}

} // namespace

bool CopyList::TimeCompare(const std::shared_ptr<CopyFile>& a, const std::shared_ptr<CopyFile>& b)
{
    // Sorting with this puts the newest recording first.
    return a->stamp > b->stamp;
}

int CopyList::Room()
{
    BackupMedium* target = Target();
    // Both values are in MiB. A negative result means even the margin is not free.
    return target->FreeSpace() - target->MarginSpace();
}

int CopyList::MakeList()
{
    // One row per list kind, in the order of the kinds' values.
    static const struct {
        const char* log;
        std::function<int(CopyList&)> build;
    } KINDS[] = {
        { "LISTTYPE::PLAYBACK_FILE_LIST\n", [](CopyList& l) { return l.MakePlaybackFileList(); } },
        { "LISTTYPE::LAST_5_MINUTES_LIST\n", [](CopyList& l) { return l.MakeRecentFilesList(5); } },
        { "LISTTYPE::LAST_15_MINUTES_LIST\n", [](CopyList& l) { return l.MakeRecentFilesList(15); } },
        { "LISTTYPE::LAST_30_MINUTES_LIST\n", [](CopyList& l) { return l.MakeRecentFilesList(30); } },
        { "LISTTYPE::SD_CAPACITY_LIST\n", [](CopyList& l) { return l.MakeCapacityList(); } },
        { "LISTTYPE::NORMAL_RECORD_LIST\n", [](CopyList& l) { return l.MakeFolderRecordList(Cardform::NORMAL); } },
        { "LISTTYPE::PARKING_RECORD_LIST\n", [](CopyList& l) { return l.MakeFolderRecordList(Cardform::PARKING); } },
        { "LISTTYPE::EVENT_RECORD_LIST\n", [](CopyList& l) { return l.MakeFolderRecordList(Cardform::EVENT); } },
        { "LISTTYPE::MANUAL_RECORD_LIST\n", [](CopyList& l) { return l.MakeFolderRecordList(Cardform::MANUAL); } },
        { "LISTTYPE::SELECTED_FILES_LIST\n", [](CopyList& l) { return l.MakeSelectedFilesList(); } },
    };
    // The lock is recursive, so builders can call GetList or LeftOut while it is held.
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    _list.clear();
    _leftOut = 0;
    LISTTYPE::VALUE type = _type;
    // The row index is the enum value, so KINDS must list the kinds in their numeric order.
    if (type < 0 || static_cast<size_t>(type) >= sizeof(KINDS) / sizeof(KINDS[0]))
        VK_ASSERT_REPORT("0 && \"invalid copy list\"");
    Log()->Print("%s", KINDS[type].log);
    return KINDS[type].build(*this);
}

int CopyList::MakePlaybackFileList()
{
    FileLists* lists = Singleton<FileLists>::Inst();
    char name[64] = {};
    lists->GetTitle(name);
    VK_ASSERT(strlen(name) == CopyFile::VIDEO_FILE_LENGTH);
    std::shared_ptr<CopyFile> playing = Entry(name);
    // Worked example: with room 100 and a 60 MiB file playing, 40 remains. A 50 MiB pair then
    // fails, and both are left out.
    int room = Room() - playing->size;
    if (room < 0) {
        Log()->Print("[CopyList]MakePlaybackFileList - not enough space 1\n");
        return 0;
    }
    char pair[64] = {};
    if (lists->GetPairFile(pair)) {
        VK_ASSERT(strlen(pair) == CopyFile::VIDEO_FILE_LENGTH);
        std::shared_ptr<CopyFile> twin = Entry(pair);
        if (room - twin->size < 0) {
            Log()->Print("[CopyList]MakePlaybackFileList - not enough space 2\n");
            return 0;
        }
        _list.push_back(twin);
    }
    // The pair is added only after it passes the room check, so a refused pair leaves `_list`
    // empty. The playing file is then put at the front.
    _list.push_front(playing);
    return 1;
}

void CopyList::GetAllFiles(Files& files)
{
    FileLists* lists = Singleton<FileLists>::Inst();
    for (int type = 0; type < Cardform::RECORD_TYPES; ++type)
        lists->GetList(Cardform::FOLDERS[type].name).GetFiles(files);
    Log()->Print("[CopyList]all file:%lu\n", static_cast<unsigned long>(files.size()));
    for (const std::shared_ptr<CopyFile>& file : files) {
        file->GetSize();
        file->GetTime();
    }
    // After sorting, the front holds the newest file, which MakeRecentFilesList uses as its time
    // anchor.
    files.sort(TimeCompare);
}

int CopyList::MakeRecentFilesList(int minutes)
{
    Files all;
    GetAllFiles(all);
    if (all.empty())
        return 1;
    // Worked example: if the newest recording is at 10:30:00, a 5-minute list sets the limit to
    // 10:25:00. A file stamped exactly 10:25:00 is left out.
    time_t limit = all.front()->stamp - SECONDS_PER_MINUTE * minutes;
    int room = Room();
    for (const std::shared_ptr<CopyFile>& file : all) {
        if (file->stamp <= limit)
            break;
        _list.push_back(file);
        room -= file->size;
    }
    // The whole window is taken before room is judged, so a window that does not fit in full
    // returns 0.
    if (room < 0) {
        Log()->Print("[CopyList]MakeRecentFilesList(%d min) - not enough space\n", minutes);
        return 0;
    }
    Log()->Print("[CopyList]MakeRecentFilesList(%d min) - %lu selected\n", minutes,
        static_cast<unsigned long>(_list.size()));
    return 1;
}

// As much as fits is the whole of this list, unless not even the newest file fits.
int CopyList::MakeCapacityList()
{
    Files all;
    GetAllFiles(all);
    int room = Room();
    for (const std::shared_ptr<CopyFile>& file : all) {
        // Worked example: with 10 MiB of room, a 6 MiB file leaves 4. A following 4 MiB file would
        // leave 0, which is under LEAST_LEFT, so selection stops there.
        if (room - file->size < LEAST_LEFT) {
            Log()->Print("[CopyList]MakeCapacityList - not enough space\n");
            break;
        }
        room -= file->size;
        _list.push_back(file);
    }
    Log()->Print("[CopyList]MakeCapacityList - %lu selected\n", static_cast<unsigned long>(_list.size()));
    // No recordings at all counts as success with an empty list.
    return !all.empty() && _list.empty() ? 0 : 1;
}

int CopyList::MakeFolderRecordList(Cardform::FolderIndex index)
{
    const char* folder = Cardform::FOLDERS[index].name;
    Files files;
    Singleton<FileLists>::Inst()->GetList(folder).GetFiles(files);
    size_t offered = GetFolderList(files, folder);
    // An empty folder gives 1. A folder whose first file does not fit gives 0.
    return offered != 0 && _list.empty() ? 0 : 1;
}

size_t CopyList::GetFolderList(Files& files, const char* folder)
{
    VK_ASSERT(folder != nullptr);
    int room = Room();
    for (const std::shared_ptr<CopyFile>& file : files) {
        file->GetSize();
        // Using <= 0 here means a file that would use up the whole room is refused, the same as
        // the LEAST_LEFT check elsewhere.
        if (room - file->size <= 0) {
            Log()->Print("[CopyList]%s - not enough space\n", folder);
            break;
        }
        room -= file->size;
        _list.push_back(file);
    }
    Log()->Print("[CopyList]%s - %lu selected\n", folder, static_cast<unsigned long>(_list.size()));
    // `_list` was cleared by MakeList, so its size is the number of folder files taken.
    _leftOut = files.size() - _list.size();
    return files.size();
}

int CopyList::MakeSelectedFilesList()
{
    Files marked;
    FileLists* lists = Singleton<FileLists>::Inst();
    for (int type = 0; type < Cardform::RECORD_TYPES; ++type)
        lists->GetList(Cardform::FOLDERS[type].name).GetSelectedFiles(marked);
    int room = Room();
    for (const std::shared_ptr<CopyFile>& file : marked) {
        file->GetSize();
        // Selection stops at the first marked file that does not fit, even if a smaller file after
        // it would fit.
        if (room - file->size < LEAST_LEFT)
            break;
        room -= file->size;
        _list.push_back(file);
    }
    // The left-out count includes every marked file after the first one that did not fit.
    _leftOut = marked.size() - _list.size();
    if (!marked.empty() && _list.empty()) {
        Log()->Print("[CopyList]SelectedFilesList - not enough space\n");
        return 0;
    }
    Log()->Print("[CopyList]SelectedFilesList - %lu selected\n", static_cast<unsigned long>(_list.size()));
    return 1;
}

} // namespace vk
