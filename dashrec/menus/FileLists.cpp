/*
 * Builds, per recording folder, a sorted index of the video files that the menus page through,
 * pick for playback and mark for copying. FileLists holds one Playfile per folder, and on Open it
 * has each one re-read its folder, but only when the stale flag was set. Close empties the lists
 * and sets the flag again. Each Playfile sorts its list so that the front and rear files of one
 * moment sit next to each other, and PartnerOf relies on that. SetPlayFile copies a chosen file
 * and its partner into the single play slot, which GetPlayFile, GetTitle and the swap methods then
 * read.
 */
#include "dashrec/menus/FileLists.h"

#include "bmworks/BmTypes.h"
#include "cardform/Cardform.h"
#include "dashrec/core/RecType.h"
#include "dashrec/core/SDDebug.h"
#include "dashrec/core/StorageMedium.h"
#include "dashrec/menus/CopyFile.h"
#include "dashrec/menus/CopyList.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace vk {

namespace {

std::string FolderPath(const std::string& folder)
{
    // The trailing slash lets callers append a file name directly, as Open, AppendCopies and
    // GetPlayFile do with path plus name.
    return Cardform::OnRecordingMedium(folder + "/");
}

// The folders of the media engine's record types, in its order.
std::array<std::string, Cardform::RECORD_TYPES> ListedFolderNames()
{
    // The result initialises _dirs, an array of four strings, so RECORD_TYPES has to be four for
    // the FileLists constructor to compile.
    std::array<std::string, Cardform::RECORD_TYPES> names;
    for (size_t i = 0; i < names.size(); ++i)
        names[i] = Cardform::FOLDERS[i].name;
    return names;
}

// The stat call is tried this many times in total whenever it fails or reports a size of zero.
constexpr int FILE_STAT_ATTEMPTS = 3;
// Shifting bytes right by 20 divides by 1048576 and truncates: 104857600 bytes gives 100, and
// anything under 1 MiB gives 0.
constexpr int MIB_SHIFT = 20;

bool Contains(const std::string& name, const std::string& part)
{
    return name.find(part) != std::string::npos;
}

bool SameMoment(const std::string& a, const std::string& b)
{
    return a.compare(0, Playfile::MOMENT_LENGTH, b, 0, Playfile::MOMENT_LENGTH) == 0;
}

// Newest moment first; of one moment the front file before the rear.
bool Descending(const std::shared_ptr<RecordingFile>& a, const std::shared_ptr<RecordingFile>& b)
{
    // Two different moments are decided here, with the larger time stamp first. Two files of one
    // moment compare equal here and fall through to the tail comparison, which orders them by what
    // follows the moment, ascending.
    int moment = a->name->compare(0, Playfile::MOMENT_LENGTH, *b->name, 0, Playfile::MOMENT_LENGTH);
    if (moment != 0)
        return moment > 0;
    return a->name->compare(Playfile::MOMENT_LENGTH, std::string::npos, *b->name, Playfile::MOMENT_LENGTH,
                            std::string::npos) < 0;
}

int SizeInMib(const std::string& path)
{
    // A file that GetFileSize could not measure reads as 0 MiB here.
    return static_cast<int>(GetFileSize(path) >> MIB_SHIFT);
}

// Free room on the copy target in MiB, asked as the files are marked on the
// main loop: a target that does not answer has none.
int CopyTargetRoom()
{
    // The room is the target's free space less its margin, so it can come out zero or negative.
    BackupMedium* target = Singleton<CopyList>::Inst()->Target();
    return target->FreeSpaceWithin() - target->MarginSpace();
}

} // namespace

long long GetFileSize(const std::string& path)
{
    // Each attempt starts from a zeroed stat buffer. A zero size is treated like a failed stat, so
    // an empty file uses all three attempts and then returns 0.
    for (int attempt = 0; attempt < FILE_STAT_ATTEMPTS; attempt++) {
        struct stat st {};
        if (stat(path.c_str(), &st) == 0 && st.st_size != 0)
            return st.st_size;
    }
    return 0;
}

// ---- Playfile

Playfile::list_s& Playfile::Current()
{
    // _order indexes _lists, so it has to stay within 0..ORDER_MAX-1.
    VK_ASSERT(_order < ORDER::ORDER_MAX && _order >= ORDER::DESCENDING);
    return _lists[_order];
}

void Playfile::Open(const std::string& folder, const std::string& prefix)
{
    // Clear resets both order lists, so a folder that no longer opens leaves an empty list rather
    // than the previous contents.
    Clear();
    list_s& list = _lists[DESCENDING];
    list.path = FolderPath(folder);
    Log()->Print("[Playfile]Path:%s\n", list.path.c_str());
    DIR* dir = opendir(list.path.c_str());
    if (dir == nullptr) {
        Log()->Print("[Playfile]%s can't be opened\n", list.path.c_str());
        return;
    }
    // A value of -1 marks a camera whose file size has not yet been measured in this pass.
    int frontSize = -1;
    int rearSize = -1;
    for (dirent* entry = readdir(dir); entry != nullptr; entry = readdir(dir)) {
        std::string name = entry->d_name;
        // A name must carry the extension, start with the folder's prefix and be exactly
        // VIDEO_FILE_LENGTH characters long; entries such as "." and ".." fail the length check.
        if (!Contains(name, FileLists::EXT_NAME) || name.compare(0, prefix.size(), prefix) != 0 ||
            name.size() != VIDEO_FILE_LENGTH)
            continue;
        bool front = Contains(name, FileLists::FRONT_POSTFIX);
        // Names with neither camera's postfix are skipped, so every listed file is either front or
        // rear, as PartnerOf and SetPlayFile require.
        if (!front && !Contains(name, FileLists::REAR_POSTFIX))
            continue;
        // Pre-allocated files are of one size per camera: one measurement serves.
        int& size = front ? frontSize : rearSize;
        if (size < 0)
            size = SizeInMib(list.path + name);
        auto file = std::make_shared<RecordingFile>();
        file->size = size;
        file->name = std::make_shared<std::string>(name);
        list.files.push_back(file);
    }
    closedir(dir);
    // Directory order is not sorted, so the list is sorted afterwards; this puts each moment's
    // front file directly before its rear one.
    std::sort(list.files.begin(), list.files.end(), Descending);
}

void Playfile::Clear()
{
    for (list_s& list : _lists) {
        list.path.clear();
        list.files.clear();
        list.focus = 0;
        list.pageStartIndex = 0;
    }
}

// The start index is unsigned: "inside" is its upper bound alone.
void Playfile::AssertStartInside(const list_s& list)
{
    if (list.pageStartIndex >= list.files.size())
        VK_ASSERT_REPORT("list.pageStartIndex >= 0 && list.pageStartIndex < list.files.size()");
}

void Playfile::AssertPaged(const list_s& list)
{
    VK_ASSERT(list.files.size() != 0);
    AssertStartInside(list);
    // Page starts are multiples of FILES_IN_PAGE. The page moves below keep this by stepping whole
    // pages and wrapping either to 0 or to the last page's start.
    VK_ASSERT(list.pageStartIndex % FILES_IN_PAGE == 0);
}

int Playfile::CurrentPage()
{
    list_s& list = Current();
    VK_ASSERT(list.files.size() != 0);
    AssertStartInside(list);
    // Pages are numbered from 1: with five files per page, a start index of 10 is page 3.
    return static_cast<int>(list.pageStartIndex / FILES_IN_PAGE + 1);
}

int Playfile::LastPage()
{
    list_s& list = Current();
    VK_ASSERT(list.files.size() != 0);
    // Integer division rounds up here: 12 files give (12 - 1) / 5 + 1 = 3 pages, and 10 files give
    // 2.
    return static_cast<int>((list.files.size() - 1) / FILES_IN_PAGE + 1);
}

void Playfile::GetPage(int& current, int& last)
{
    AssertPaged(Current());
    current = CurrentPage();
    last = LastPage();
}

void Playfile::GoToNextPage(int pages)
{
    list_s& list = Current();
    AssertPaged(list);
    list.pageStartIndex += FILES_IN_PAGE * pages;
    // Going past the end wraps to the first page rather than by remainder: with 12 files, a start
    // of 10 plus one page is 15, which becomes 0.
    if (list.pageStartIndex >= list.files.size())
        list.pageStartIndex = 0;
    // The focus returns to the page's first button, because the old button may lie past the end of
    // a shorter page.
    list.focus = 0;
}

void Playfile::GoToPrevPage(int pages)
{
    list_s& list = Current();
    AssertPaged(list);
    // The start is computed as a signed value so that a step before the first page can be detected
    // instead of wrapping the unsigned index.
    long start = static_cast<long>(list.pageStartIndex) - static_cast<long>(FILES_IN_PAGE) * pages;
    // Stepping before the first page wraps to the last page's start: with 12 files, 0 minus one
    // page is -5, so the start becomes 5 * (3 - 1) = 10.
    list.pageStartIndex = start < 0 ? FILES_IN_PAGE * (LastPage() - 1) : static_cast<unsigned>(start);
    list.focus = 0;
}

unsigned Playfile::IndexOf(const list_s& list, int button)
{
    VK_ASSERT(button >= 0 && button < static_cast<int>(FILES_IN_PAGE));
    // On a short last page a button may point past the end of the list, so callers check the index
    // against the list size.
    return list.pageStartIndex + static_cast<unsigned>(button);
}

bool Playfile::GetFileName(int button, char* dest, bool& check)
{
    list_s& list = Current();
    unsigned index = IndexOf(list, button);
    VK_ASSERT(dest != nullptr);
    // A button beyond the last file on a short page gets an empty name and false.
    if (index >= list.files.size()) {
        dest[0] = '\0';
        return false;
    }
    const RecordingFile& file = *list.files[index];
    // dest needs room for VIDEO_FILE_LENGTH characters plus the terminator, like the buffer in
    // SetPlayFile.
    std::strcpy(dest, file.name->c_str());
    VK_ASSERT(strlen(dest) == VIDEO_FILE_LENGTH);
    check = file.check;
    return true;
}

bool Playfile::GetFileName(int button, char* dest)
{
    bool check = false;
    return GetFileName(button, dest, check);
}

int Playfile::PartnerOf(const list_s& list, unsigned index)
{
    const std::string& name = *list.files[index]->name;
    bool front = FileLists::IsFrontFile(name.c_str());
    VK_ASSERT(front || FileLists::IsRearFile(name.c_str()));
    // The sort puts a moment's front file directly before its rear one. So only the next entry can
    // be a front file's partner, and only the previous entry a rear file's. Example: a front file
    // at index 6 checks index 7 and returns 7 only if both share the moment.
    long partner = front ? static_cast<long>(index) + 1 : static_cast<long>(index) - 1;
    if (partner < 0 || partner >= static_cast<long>(list.files.size()))
        return -1;
    return SameMoment(*list.files[partner]->name, name) ? static_cast<int>(partner) : -1;
}

bool Playfile::GetPairFileName(int button, char* dest)
{
    list_s& list = Current();
    unsigned index = IndexOf(list, button);
    VK_ASSERT(dest != nullptr);
    // An index past the list's end has no partner and is not passed to PartnerOf.
    int partner = index < list.files.size() ? PartnerOf(list, index) : -1;
    if (partner < 0) {
        dest[0] = '\0';
        return false;
    }
    std::strcpy(dest, list.files[partner]->name->c_str());
    return true;
}

int Playfile::GetFocus()
{
    list_s& list = Current();
    int focus = static_cast<int>(list.focus);
    VK_ASSERT(focus >= 0 && focus < FILES_IN_PAGE);
    return focus;
}

void Playfile::SetFocus(int buttonId)
{
    VK_ASSERT(buttonId >= 0 && buttonId < FILES_IN_PAGE);
    Current().focus = static_cast<unsigned>(buttonId);
}

void Playfile::SelectOrder(ORDER)
{
    std::printf("SelectOrder() does not work\n");
}

void Playfile::AppendCopies(CopyFiles& files, bool selectedOnly)
{
    list_s& list = Current();
    // Slot 0 holds the front camera's measured size and slot 1 the rear's; each is measured at
    // most once per call.
    int measured[2] = {-1, -1};
    for (const auto& entry : list.files) {
        if (selectedOnly && !entry->check)
            continue;
        // Collecting the selected files also clears their marks, so they no longer count in
        // GetSelectedFilesNumber.
        if (selectedOnly)
            entry->check = false;
        bool front = Contains(*entry->name, FileLists::FRONT_POSTFIX);
        if (!front && !Contains(*entry->name, FileLists::REAR_POSTFIX))
            continue;
        auto copy = std::make_shared<CopyFile>();
        copy->name = entry->name;
        copy->size = entry->size;
        // A size of 0 comes from a file that Open could not measure. It is measured again here,
        // once per camera as in Open.
        if (copy->size == 0) {
            int& size = measured[front ? 0 : 1];
            if (size < 0)
                size = SizeInMib(list.path + *entry->name);
            copy->size = size;
        }
        files.push_back(copy);
    }
}

void Playfile::GetFiles(CopyFiles& files)
{
    AppendCopies(files, false);
}

void Playfile::GetSelectedFiles(CopyFiles& files)
{
    AppendCopies(files, true);
}

void Playfile::ClearSelect()
{
    for (const auto& entry : Current().files)
        entry->check = false;
}

int Playfile::GetSelectedFilesNumber()
{
    const auto& files = Current().files;
    return static_cast<int>(std::count_if(files.begin(), files.end(), [](const auto& f) { return f->check; }));
}

int Playfile::ChangeSelect(int button)
{
    list_s& list = Current();
    // The room left is the target's room less the sizes of the files already marked: a room of
    // 1000 with 300 marked leaves 700.
    int free = CopyTargetRoom();
    for (const auto& entry : list.files)
        free -= entry->check ? entry->size : 0;

    AssertPaged(list);
    unsigned index = IndexOf(list, button);
    VK_ASSERT(index < list.files.size());
    RecordingFile& file = *list.files[index];
    int result = 0;
    // Only marking needs room. Example: with 700 left, a file of 500 is marked, leaving 200. If
    // its partner also needs 500, then 200 - 500 is below zero, so the first file's mark is taken
    // back and the result is 0.
    if (!file.check && free - file.size < 0) {
        Log()->Print("[Playfile]free:%d, %s filesize:%d, not enought space\n", free, file.name->c_str(), file.size);
    } else {
        // The partner is toggled after the file, so a pair that shares one state is marked or
        // unmarked together, giving +2 or -2.
        result = ToggleSelect(file, free);
        int partner = PartnerOf(list, index);
        if (partner >= 0) {
            RecordingFile& pair = *list.files[partner];
            if (!pair.check && free - pair.size < 0) {
                file.check = false;
                result = 0;
            } else {
                result += ToggleSelect(pair, free);
            }
        }
    }
    Log()->Print("[Playfile]freespace:%d, result:%d\n", free, result);
    return result;
}

int Playfile::ToggleSelect(RecordingFile& file, int& free)
{
    file.check = !file.check;
    if (file.check) {
        free -= file.size;
        Log()->Print("[Playfile]%s selected\n", file.name->c_str());
        return 1;
    }
    free += file.size;
    Log()->Print("[Playfile]%s unselected \n", file.name->c_str());
    return -1;
}

// ---- FileLists

const std::string FileLists::EXT_NAME = Cardform::RECORDING_EXTENSION;
// Each postfix is a camera letter followed directly by the extension; Open and IsFrontFile or
// IsRearFile test for this combination within a name.
const std::string FileLists::FRONT_POSTFIX = Cardform::CAMERA_LETTERS[Front] + EXT_NAME;
const std::string FileLists::REAR_POSTFIX = Cardform::CAMERA_LETTERS[Rear] + EXT_NAME;

FileLists::FileLists()
    : _dirs(ListedFolderNames())
    , _prefix(RECTYPE::RecordFolderPrefixes())
{
    // One empty Playfile is created per folder up front, so GetList and Open find each of _dirs
    // without inserting.
    for (const std::string& dir : _dirs)
        _playfiles.emplace(dir, Playfile());
}

void FileLists::Open()
{
    VK_ASSERT(_playfiles.size() != 0);
    // Cleared first: a recording claimed while the folders are read marks them stale again.
    if (!_reload.exchange(false))
        return;
    // Each folder is read with its own record-type prefix from _prefix; a folder missing from
    // either map trips an assert.
    for (const std::string& dir : _dirs) {
        auto it = _playfiles.find(dir);
        VK_ASSERT(it != _playfiles.end());
        auto prefix = _prefix.find(dir);
        VK_ASSERT(prefix != _prefix.end());
        it->second.Open(dir, prefix->second);
    }
}

void FileLists::Close()
{
    for (auto& folder : _playfiles)
        folder.second.Clear();
    // Emptying the lists and marking them stale makes the next Open re-read every folder.
    _reload = true;
}

Playfile& FileLists::GetList(const std::string& folder)
{
    auto it = _playfiles.find(folder);
    VK_ASSERT(it != _playfiles.end());
    return it->second;
}

size_t FileLists::GetSize(const std::string& folder)
{
    return GetList(folder).GetListSize();
}

bool FileLists::IsFrontFile(const char* name)
{
    VK_ASSERT(strlen(name) == VIDEO_FILE_LENGTH);
    return Contains(name, FRONT_POSTFIX);
}

bool FileLists::IsRearFile(const char* name)
{
    VK_ASSERT(strlen(name) == VIDEO_FILE_LENGTH);
    return Contains(name, REAR_POSTFIX);
}

void FileLists::SetPlayFile(const std::string& folder, int button)
{
    Playfile& playfile = GetList(folder);
    _playfile.path = FolderPath(folder);
    // The play slot is rebuilt from scratch. If the file has no partner, the other slot stays
    // empty, and DoesFrontFileExist or DoesRearFileExist reports false for it.
    _playfile.files = {"", ""};

    // The buffer holds a full name and its terminator, the length that GetFileName asserts.
    char name[Playfile::VIDEO_FILE_LENGTH + 1];
    bool found = playfile.GetFileName(button, name);
    VK_ASSERT(found);
    if (IsFrontFile(name))
        _playfile.current = FILE_FRONT;
    else if (IsRearFile(name))
        _playfile.current = FILE_REAR;
    else
        VK_ASSERT_REPORT("IsFrontFile(name) || IsRearFile(name)");
    _playfile.files[_playfile.current] = name;

    // The partner, if there is one, goes into its own camera's slot, which is the slot current
    // does not point at.
    if (playfile.GetPairFileName(button, name))
        _playfile.files[IsFrontFile(name) ? FILE_FRONT : FILE_REAR] = name;
    Log()->Print("[FileLists]First:%s\n", _playfile.files[FILE_FRONT].c_str());
    Log()->Print("[FileLists]Second:%s\n", _playfile.files[FILE_REAR].c_str());
}

void FileLists::GetPlayFile(char* fullname)
{
    VK_ASSERT(fullname != nullptr);
    int index = _playfile.current;
    VK_ASSERT(index == FILE_FRONT || index == FILE_REAR);
    // The path ends in a slash from FolderPath, so the result is the folder path followed by the
    // name; fullname must hold both plus the terminator.
    std::sprintf(fullname, "%s%s", _playfile.path.c_str(), _playfile.files[index].c_str());
}

void FileLists::GetTitle(char* name)
{
    const std::string& title = _playfile.files[_playfile.current];
    if (title.size() != VIDEO_FILE_LENGTH) {
        std::printf("GetTitle - %s\n", title.c_str());
        VK_ASSERT(title.size() == VIDEO_FILE_LENGTH);
    }
    std::strcpy(name, title.c_str());
}

bool FileLists::GetPairFile(char* dest)
{
    // The pair is whichever slot current does not point at, and an empty slot reports no pair.
    const std::string& pair = _playfile.files[_playfile.current == FILE_FRONT ? FILE_REAR : FILE_FRONT];
    if (pair.size() != VIDEO_FILE_LENGTH) {
        dest[0] = '\0';
        return false;
    }
    std::strcpy(dest, pair.c_str());
    return true;
}

void FileLists::SwapFrontRearFile()
{
    if (!DoesFrontFileExist() || !DoesRearFileExist()) {
        std::printf("SwapFrontRearFile:%s\n", _playfile.files.at(FILE_FRONT).c_str());
        std::printf("SwapFrontRearFile:%s\n", _playfile.files.at(FILE_REAR).c_str());
        VK_ASSERT(_playfile.files.at(FILE_FRONT).size() == VIDEO_FILE_LENGTH);
        VK_ASSERT(_playfile.files.at(FILE_REAR).size() == VIDEO_FILE_LENGTH);
    }
    // Only current flips; both names stay in their own camera's slot.
    _playfile.current = _playfile.current == FILE_FRONT ? FILE_REAR : FILE_FRONT;
}

bool FileLists::DoesFrontFileExist()
{
    // A slot counts as filled only when it holds a full-length name; SetPlayFile leaves an absent
    // one empty.
    return _playfile.files[FILE_FRONT].size() == VIDEO_FILE_LENGTH;
}

bool FileLists::DoesRearFileExist()
{
    return _playfile.files[FILE_REAR].size() == VIDEO_FILE_LENGTH;
}

bool FileLists::DoesPairFileExist()
{
    const std::string& current = _playfile.files[_playfile.current];
    if (current.size() != VIDEO_FILE_LENGTH) {
        std::printf("[FileLists]DoesPairFileExist - %s\n", current.c_str());
        VK_ASSERT(current.size() == VIDEO_FILE_LENGTH);
    }
    return _playfile.current == FILE_FRONT ? DoesRearFileExist() : DoesFrontFileExist();
}

} // namespace vk
