/*
 * Keeps a listing of the recording medium's folders for the phone app: for each folder, the front
 * and rear recordings and the front and rear free files, each with a size. Read builds the lists
 * from the card without holding the mutex. It swaps them in only if no Clear ran meanwhile, which
 * it checks with the _clears count. GetReadList turns one list into the text sent to the phone.
 * DeleteFile never removes a file: it renames a recording to the next free name below the folder's
 * free files and hides it. It then updates the lists, unless they were cleared during the rename.
 */
#include "dashrec/dvr/MobileList.h"

#include "bmworks/BmTypes.h"
#include "cardform/Cardform.h"
#include "dashrec/core/FatAttributes.h"
#include "dashrec/core/RecType.h"
#include "dashrec/core/SDDebug.h"
#include "dashrec/core/Storage.h"
#include "dashrec/menus/FileLists.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vk {

namespace {

// Names of any other length are skipped by ReadFolder and refused by DeleteFile.
constexpr size_t VIDEO_FILE_LENGTH = 22;
constexpr size_t PREFIX_LENGTH = Cardform::PREFIX_LENGTH;
// Where the six-digit number sits in a free name; DeleteFile reads it to choose the next free
// number.
constexpr size_t NUMBER_AT = 11;
const char* const BANNER = "+++++++++++++++++++++++++++++++++";

bool Contains(const std::string& name, const std::string& part)
{
    return name.find(part) != std::string::npos;
}

// Read, FolderTypes and DeleteFile index the folder arrays by the same type number as
// Cardform::FOLDERS.
static_assert(MobileList::MAX_FOLDER == Cardform::RECORD_TYPES, "a folder of each record type");

// The lists of recordings and of free files, by their extension.
struct ListsOfExtension {
    const char* extension;
    MobileList::FILE_TYPE front;
    MobileList::FILE_TYPE rear;
};
const ListsOfExtension LISTS_OF_EXTENSION[] = {
    { Cardform::RECORDING_EXTENSION, MobileList::FRONT, MobileList::REAR },
    { Cardform::FREE_EXTENSION, MobileList::FRONT_NOT_USED, MobileList::REAR_NOT_USED },
};

// The list a card file belongs to, or MAX_FILE_TYPE for none.
MobileList::FILE_TYPE TypeOf(const std::string& name)
{
    // Only the first extension the name contains is checked: a name with that extension but
    // neither camera letter before it gets MAX_FILE_TYPE, and the other entry is never tried.
    for (const ListsOfExtension& lists : LISTS_OF_EXTENSION) {
        if (!Contains(name, lists.extension))
            continue;
        if (Contains(name, Cardform::CAMERA_LETTERS[Front] + std::string(lists.extension)))
            return lists.front;
        if (Contains(name, Cardform::CAMERA_LETTERS[Rear] + std::string(lists.extension)))
            return lists.rear;
        return MobileList::MAX_FILE_TYPE;
    }
    return MobileList::MAX_FILE_TYPE;
}

std::string FolderPath(const std::string& folder)
{
    return Cardform::OnRecordingMedium(folder);
}

// Maps each record type's folder name to its index; Read uses it to fill the arrays, and
// DeleteFile to find the folder that matched by prefix.
std::map<std::string, MobileList::FOLDER_TYPE> FolderTypes()
{
    std::map<std::string, MobileList::FOLDER_TYPE> types;
    for (int type = 0; type < MobileList::MAX_FOLDER; ++type)
        types.emplace(Cardform::FOLDERS[type].name, MobileList::FOLDER_TYPE(type));
    return types;
}


bool IsFront(MobileList::FILE_TYPE type)
{
    return type == MobileList::FRONT || type == MobileList::FRONT_NOT_USED;
}

// Hidden, so that the card's free files stay out of sight.
void Hide(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        Log()->Print("[MobileList]can't open %s\n", path.c_str());
        return;
    }
    uint32_t attributes = 0;
    // The hidden bit is set only when the attributes could be read and the bit is not yet set; a
    // failing Get leaves the file as it is and logs nothing.
    if (FatAttributes::Get(fd, attributes) == 0 && (attributes & FatAttributes::HIDDEN) == 0 &&
        FatAttributes::Set(fd, attributes | FatAttributes::HIDDEN) != 0)
        Log()->Print("FAT_IOCTL_SET_ATTRIBUTES error:%d\n", errno);
    close(fd);
}

// The recording renamed to the free name and hidden; false when the card refused it.
bool MakeFree(const std::string& directory, const std::string& filename, const char* tempname)
{
    // rename would silently replace a free file that the lists do not know of.
    struct stat taken;
    // A free name that already exists is refused.
    if (lstat((directory + tempname).c_str(), &taken) == 0) {
        Log()->Print("[MobileList]rename %s: %s exists\n", filename.c_str(), tempname);
        return false;
    }
    if (std::rename((directory + filename).c_str(), (directory + tempname).c_str()) != 0) {
        Log()->Print("[MobileList]rename %s: %s\n", filename.c_str(), std::strerror(errno));
        return false;
    }
    Hide(directory + tempname);
    // The card's names changed, so FileLists is asked to reload its listing.
    Singleton<FileLists>::Inst()->SetReload();
    return true;
}

} // namespace

MobileList::MobileList()
    : _fileType { { std::string(1, Cardform::CAMERA_LETTERS[Front]), FRONT },
        { std::string(1, Cardform::CAMERA_LETTERS[Rear]), REAR } }
    , _folderType(FolderTypes())
    , _folderToPrefix(RECTYPE::RecordFolderPrefixes())
{
}

void MobileList::Read()
{
    unsigned clears;
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        _read = false;
        // The clear count is taken before the card is read: if Clear runs during the unlocked
        // read, the count differs, the result is dropped and _read stays false.
        clears = _clears;
    }
    // With no device the old lists stay, but _read stays false, so the next GetList or
    // FilelistCallback tries again.
    if (!Singleton<Storage>::Inst()->DoesDeviceExist()) {
        std::printf("[MobileList]SD Card is not mounted\n");
        return;
    }
    List read[MAX_FOLDER][MAX_FILE_TYPE];
    bool opened[MAX_FOLDER] = {};
    // Folders are read without the mutex, so a slow card does not block callers of IsRead,
    // GetReadList or Clear.
    for (const auto& folder : _folderType)
        opened[folder.second] = ReadFolder(folder.first, read[folder.second]);
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (clears != _clears)
        return;
    for (int folder = 0; folder < MAX_FOLDER; ++folder) {
        // A folder whose directory could not be opened keeps its previous lists.
        if (opened[folder])
            std::swap(_folders[folder], read[folder]);
    }
    _read = true;
}

bool MobileList::ReadFolder(const std::string& folder, List (&lists)[MAX_FILE_TYPE])
{
    std::string path = FolderPath(folder);
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) {
        Log()->Print("[MobileList::Read]can't open %s\n", path.c_str());
        return false;
    }
    std::printf("%s\n[MobileList::Read]Read %s\n%s\n", BANNER, path.c_str(), BANNER);
    unsigned frontSize = 0;
    unsigned rearSize = 0;
    for (dirent* entry = readdir(dir); entry != nullptr; entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        if (name.size() != VIDEO_FILE_LENGTH) {
            std::printf("%s length mismatched\n", name.c_str());
            continue;
        }
        char fullpath[128];
        VK_ASSERT(std::snprintf(fullpath, sizeof(fullpath), "%s/%s", path.c_str(), name.c_str()) <
                  static_cast<int>(sizeof(fullpath)));
        FILE_TYPE fileType = TypeOf(name);
        // Files with neither extension pattern, such as other files in the folder, are left out of
        // every list.
        if (fileType == MAX_FILE_TYPE)
            continue;
        // Only the first listed file of each camera is measured; every later file of that camera
        // in this folder gets the same size.
        unsigned& size = IsFront(fileType) ? frontSize : rearSize;
        if (size == 0)
            size = static_cast<unsigned>(GetFileSize(fullpath));
        lists[fileType].emplace_back(name, size);
    }
    closedir(dir);
    Sort(lists);
    std::printf("[MobileList::Read]folder.size() = %u\n", static_cast<unsigned>(MAX_FILE_TYPE));
    const char* labels[MAX_FILE_TYPE] = {"frontlist", "fronttmplist", "rearlist", "reartmplist"};
    for (int t = 0; t < MAX_FILE_TYPE; t++)
        std::printf("[MobileList::Read]%s.size() = %u\n", labels[t], static_cast<unsigned>(lists[t].size()));
    return true;
}

void MobileList::Sort(List (&lists)[MAX_FILE_TYPE])
{
    // Recordings sort in descending name order and free files in ascending order, so a free list's
    // front holds its lowest number, which DeleteFile reads.
    auto descending = [](const file_t& a, const file_t& b) { return a.name > b.name; };
    auto ascending = [](const file_t& a, const file_t& b) { return a.name < b.name; };
    std::sort(lists[FRONT].begin(), lists[FRONT].end(), descending);
    std::sort(lists[REAR].begin(), lists[REAR].end(), descending);
    std::sort(lists[FRONT_NOT_USED].begin(), lists[FRONT_NOT_USED].end(), ascending);
    std::sort(lists[REAR_NOT_USED].begin(), lists[REAR_NOT_USED].end(), ascending);
}

void MobileList::Clear()
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    std::printf("%s\n++++++ MobileList::Clear() ++++++\n%s\n", BANNER, BANNER);
    _read = false;
    // Raising the count makes any Read or DeleteFile that is running unlocked discard its result
    // instead of writing into the emptied lists.
    ++_clears;
    for (auto& folder : _folders) {
        for (List& list : folder)
            list.clear();
    }
}

void MobileList::GetList(const std::string& cam, const std::string& recType, std::string& out)
{
    if (!IsRead())
        Read();
    GetReadList(cam, recType, out);
}

bool MobileList::IsRead()
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return _read;
}

void MobileList::GetReadList(const std::string& cam, const std::string& recType, std::string& out)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    VK_ASSERT(cam == "F" || cam == "R");
    auto folder = _folderType.find(recType);
    VK_ASSERT(folder != _folderType.end());
    out.clear();
    // Files "a" of 100 and "b" of 200 give "a,100,b,200"; the loop leaves a trailing comma, which
    // is removed below.
    for (const file_t& file : _folders[folder->second][_fileType.at(cam)])
        out += file.name + "," + std::to_string(file.size) + ",";
    if (!out.empty())
        out.pop_back();
}

bool MobileList::DeleteFile(const std::string& filename)
{
    std::unique_lock<std::recursive_mutex> lock(_mutex);
    // The folder is the one whose prefix matches the name's first PREFIX_LENGTH characters.
    auto folder = std::find_if(_folderToPrefix.begin(), _folderToPrefix.end(),
                               [&](const auto& entry) { return filename.compare(0, PREFIX_LENGTH, entry.second) == 0; });
    // Only recordings qualify: a free name's type is one of the NOT_USED types and is refused.
    FILE_TYPE camera = TypeOf(filename);
    if (filename.size() != VIDEO_FILE_LENGTH || folder == _folderToPrefix.end() ||
        (camera != FRONT && camera != REAR)) {
        std::printf("%s not correct name\n", filename.c_str());
        return false;
    }
    const FOLDER_TYPE folderType = _folderType.at(folder->first);
    const FILE_TYPE freeType = camera == FRONT ? FRONT_NOT_USED : REAR_NOT_USED;
    const List& used = _folders[folderType][camera];
    const List& free = _folders[folderType][freeType];
    auto victim = std::find_if(used.begin(), used.end(), [&](const file_t& f) { return f.name == filename; });
    if (victim == used.end())
        return false;
    // The new free number is one below the lowest free file: a free list whose front is number 5
    // gives 4. With no free files it is the recording list's size less one, so 3 recordings give
    // 2.
    int number = free.empty() ? static_cast<int>(used.size()) - 1
                              : std::atoi(free.front().name.substr(NUMBER_AT, 6).c_str()) - 1;
    // Below 000000 there is no free name: the recording stays.
    if (number < 0)
        return false;
    // The formatted free name must fit in 32 bytes; a longer one is reported.
    char tempname[32];
    const std::string format = Cardform::FreeNameFormat(folder->second.c_str(), camera == FRONT ? Front : Rear);
    if (std::snprintf(tempname, sizeof(tempname), format.c_str(), number) >= static_cast<int>(sizeof(tempname)))
        VK_ASSERT_REPORT("strlen(tempname) < sizeof(tempname)");
    // Size, clear count and directory are copied out before the unlock, since the lists may change
    // while the card is renamed.
    const unsigned size = victim->size;
    const unsigned clears = _clears;
    std::string directory = FolderPath(folder->first + "/");
    // The lock is released for the card's lstat, rename and attribute calls, so a card that stalls
    // does not block the list's readers.
    lock.unlock();
    if (!MakeFree(directory, filename, tempname))
        return false;
    lock.lock();
    // Lists cleared meanwhile are read again from the card as it is now.
    if (clears != _clears)
        return true;
    List (&lists)[MAX_FILE_TYPE] = _folders[folderType];
    lists[camera].erase(std::remove_if(lists[camera].begin(), lists[camera].end(),
                                       [&](const file_t& f) { return f.name == filename; }),
                        lists[camera].end());
    // The renamed file keeps the recording's size; Sort then puts it at the free list's front, as
    // it has the lowest number.
    lists[freeType].emplace_back(tempname, size);
    Sort(lists);
    return true;
}

} // namespace vk
