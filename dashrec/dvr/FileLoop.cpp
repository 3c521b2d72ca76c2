#include "dashrec/dvr/FileLoop.h"

#include "dashrec/core/FatAttributes.h"
#include "dashrec/core/Pref.h"
#include "dashrec/core/SDDebug.h"
#include "dashrec/core/SystemClock.h"
#include "dashrec/menus/FileLists.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vk {

namespace {

const char RULE[] = "[FileLoop]==================================================\n";

bool Exists(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

// A recording's name ends in the time stamp "YYMMDD-HHMMSS" of its start, the
// camera letter and ".MP4".
const size_t TAIL_LENGTH = sizeof("YYMMDD-HHMMSSF.MP4") - 1;
const size_t STAMP_LENGTH = sizeof("YYMMDD-HHMMSS") - 1;

// The newest name of a list with the time stamp of its recording. A name of
// another form (a free file) shows a zero stamp.
void PrintNewest(const char* name)
{
    size_t length = std::strlen(name);
    int t[6] = {};
    const size_t extension = sizeof(Cardform::RECORDING_EXTENSION) - 1;
    if (length < TAIL_LENGTH || std::strcmp(name + length - extension, Cardform::RECORDING_EXTENSION) != 0
        || std::sscanf(name + length - TAIL_LENGTH, "%2d%2d%2d-%2d%2d%2d", &t[0], &t[1], &t[2], &t[3], &t[4], &t[5])
            != 6)
        std::fill(std::begin(t), std::end(t), 0);
    std::printf("%s, %d/%02d/%02d-%02d%02d%02d\n", name, 2000 + t[0], t[1], t[2], t[3], t[4], t[5]);
}

// The stamp a name made now would carry, to compare with the stamps of names.
std::string StampNow()
{
    std::tm local = LocalCalendarNow();
    char stamp[32];
    std::snprintf(stamp, sizeof(stamp), "%02d%02d%02d-%02d%02d%02d", local.tm_year % 100, local.tm_mon,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return stamp;
}

bool NotLaterThan(const char* path, const std::string& stamp)
{
    size_t length = std::strlen(path);
    return length >= TAIL_LENGTH && std::string(path + length - TAIL_LENGTH, STAMP_LENGTH) <= stamp;
}

// A free file's name: "." + prefix + "90925-" + six digits + camera letter + ".TMP".
const size_t FREE_NUMBER_AT = 1 + Cardform::PREFIX_LENGTH + sizeof("90925-") - 1;

const char* BaseName(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

bool IsFree(const char* path)
{
    const char* name = BaseName(path);
    size_t length = std::strlen(name);
    const size_t extension = sizeof(Cardform::FREE_EXTENSION) - 1;
    return name[0] == '.' && length > FREE_NUMBER_AT + 6 &&
        std::strcmp(name + length - extension, Cardform::FREE_EXTENSION) == 0;
}

// A free name of the list's folder and camera that sorts before the list's
// free files (its head, when free), or the list's size less one when it has
// none, as the phone's delete numbers them; a lower or else a higher number
// where that name is taken. Empty when every number is.
std::string FreeNameFor(const std::string& head, size_t size, const std::string& folder, const char* prefix,
                        int camera)
{
    int first = IsFree(head.c_str()) ? std::atoi(std::string(BaseName(head.c_str()) + FREE_NUMBER_AT, 6).c_str()) - 1
                                     : static_cast<int>(size) - 1;
    const std::string format = folder + "/" + Cardform::FreeNameFormat(prefix, camera);
    char name[FileLoop::NAME_LENGTH];
    auto untaken = [&](int number) {
        std::snprintf(name, sizeof(name), format.c_str(), number);
        return !Exists(name);
    };
    const int NUMBERS = 1000000;
    for (int number = first; number >= 0; --number)
        if (untaken(number))
            return name;
    for (int number = std::max(first + 1, static_cast<int>(size)); number < NUMBERS; ++number)
        if (untaken(number))
            return name;
    return std::string();
}

// Hides the file or shows it; with `sync`, the file then goes to the card.
bool SetHidden(const char* path, bool hidden, bool sync)
{
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        Log()->Print("[FileLoop]ChangeFile open() Error\n");
        return false;
    }
    uint32_t attributes = 0;
    if (FatAttributes::Get(fd, attributes) != 0) {
        fsync(fd);
        close(fd);
        Log()->Print("[FileLoop]ChangeFile ioctl() Error\n");
        return false;
    }
    uint32_t wanted = hidden ? attributes | FatAttributes::HIDDEN : attributes & ~FatAttributes::HIDDEN;
    if (wanted != attributes && FatAttributes::Set(fd, wanted) != 0) {
        Log()->Print("FAT_IOCTL_SET_ATTRIBUTES error:%d\n", errno);
        fsync(fd);
        close(fd);
        return false;
    }
    if (sync) {
        if (fsync(fd) != 0) {
            Log()->Print("[FileLoop]fsync() Error\n");
            fdatasync(fd);
        }
        usleep(10);
    }
    close(fd);
    return true;
}

// Whether a file already has the name a claim of `from` would give it, which
// is then said.
bool NameTaken(const char* from, const char* name)
{
    if (!Exists(name))
        return false;
    Log()->Print("%s", RULE);
    Log()->Print("[FileLoop]rename error. new file name exist, from %s to %s\n", from, name);
    Log()->Print("%s", RULE);
    return true;
}

// Whether the file's head is blank: claimed, and no recording wrote into it.
// One that cannot be read is left as it is.
bool HeadIsBlank(const char* path)
{
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return false;
    // A recording's first box begins with its size, never 0.
    char head[8] = {};
    bool blank = pread(fd, head, sizeof(head), 0) == static_cast<ssize_t>(sizeof(head)) &&
        std::all_of(std::begin(head), std::end(head), [](char c) { return c == 0; });
    close(fd);
    return blank;
}

} // namespace

void FileLoop::Init()
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    _updateFileTime = false;
    for (int i = 0; i < INIT_ALLOC; ++i)
        _shared.push_back(std::make_shared<RecordFile>());
    for (int i = 0; i < MAX_FOLDER; ++i)
        _folders[i].name = _paths[i];
}

void FileLoop::Mount()
{
    Adopt(Read());
}

std::unique_ptr<FileLoop::Listing> FileLoop::Read()
{
    auto listing = std::make_unique<Listing>();
    for (int index = 0; index < MAX_FOLDER; ++index) {
        Folder& folder = (*listing)[index];
        folder.name = _paths[index];
        ScanFolder(folder);
        SortFolder(folder, index);
    }
    return listing;
}

void FileLoop::Adopt(std::unique_ptr<Listing> listing)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    ++_mounts;
    // A second mount (card re-inserted) must not add the files again.
    for (int index = 0; index < MAX_FOLDER; ++index) {
        Folder& folder = _folders[index];
        for (int camera = FRONT; camera < MAX_CAMERA; ++camera) {
            ReturnToPool(folder.lists[camera]);
            folder.lists[camera].swap((*listing)[index].lists[camera]);
        }
        Log()->Print("%s - F list size:%u, R list size:%u\n", folder.name.c_str(),
                     static_cast<unsigned>(folder.lists[FRONT].size()),
                     static_cast<unsigned>(folder.lists[REAR].size()));
    }
    Log()->Print("[FileLoop]Mount files for loop encoding\n");
    // Another card may have come: the playback and backup lists are read anew.
    Singleton<FileLists>::Inst()->SetReload();
}

void FileLoop::ScanFolder(Folder& folder)
{
    const char* path = folder.name.c_str();
    if (!Exists(path)) {
        std::printf("[FileLoop]%s doesn't exist\n", path);
        return;
    }
    DIR* dir = opendir(path);
    if (dir == nullptr) {
        // Only this folder is lost; the others still record.
        std::printf("[FileLoop]%s can't be opened\n", path);
        return;
    }
    while (dirent* entry = readdir(dir)) {
        if (std::strlen(entry->d_name) <= 2) {
            std::printf("[FileLoop]%s excluded\n", entry->d_name);
            continue;
        }
        FileList* list = std::strstr(entry->d_name, "F.") ? &folder.lists[FRONT]
            : std::strstr(entry->d_name, "R.")            ? &folder.lists[REAR]
                                                          : nullptr;
        if (list == nullptr)
            continue;
        std::shared_ptr<RecordFile> record;
        {
            std::lock_guard<std::recursive_mutex> lock(_mutex);
            record = TakeFromPool();
        }
        if (std::snprintf(record->name, NAME_LENGTH, "%s/%s", path, entry->d_name) >= NAME_LENGTH)
            VK_ASSERT_REPORT("strlen(name) < NAME_LENGTH");
        list->push_back(record);
    }
    closedir(dir);
}

void FileLoop::SortFolder(Folder& folder, int index)
{
    for (FileList& list : folder.lists)
        list.sort([](const std::shared_ptr<RecordFile>& a, const std::shared_ptr<RecordFile>& b) {
            return std::strcmp(a->name, b->name) < 0;
        });
    ReturnUnwritten(folder, index);
    for (FileList& list : folder.lists) {
        if (list.empty())
            std::printf("EMPTY:%s\n", folder.name.c_str());
        else
            PrintNewest(list.back()->name);
    }
}

// Claims that the power cut before a recording wrote into them, or before
// they went back to the pool: their heads are still blank. A list's claims
// are made one at a time, each its newest, so only its newest claims can
// be: the heads are read from the newest back to the first one written, and
// a full card's mount does not read thousands of heads. A clock set back
// names the claims made since before the newest names: they end at the
// newest name not later than the clock, and are read back from there too.
void FileLoop::ReturnUnwritten(Folder& folder, int index)
{
    const std::string now = StampNow();
    for (int camera = FRONT; camera < MAX_CAMERA; ++camera) {
        FileList& list = folder.lists[camera];
        std::vector<FileList::iterator> unwritten;
        FindUnwritten(list, list.end(), unwritten);
        auto sinceSetBack = std::find_if(list.rbegin(), list.rend(), [&](const std::shared_ptr<RecordFile>& file) {
            return !IsFree(file->name) && NotLaterThan(file->name, now);
        }).base();
        if (sinceSetBack != list.end())
            FindUnwritten(list, sinceSetBack, unwritten);
        for (FileList::iterator it : unwritten) {
            if (!ReturnRecord(**it, list.front()->name, list.size(), Cardform::FOLDERS[index].prefix, camera))
                continue;
            list.splice(list.begin(), list, it);
            SetHidden((*it)->name, true, false);
        }
    }
}

// Adds the claims before `end` whose heads are blank, back to the first one
// written or one already found.
void FileLoop::FindUnwritten(FileList& list, FileList::iterator end, std::vector<FileList::iterator>& unwritten)
{
    for (auto it = end; it != list.begin() && !IsFree((*std::prev(it))->name);) {
        --it;
        if (std::find(unwritten.begin(), unwritten.end(), it) != unwritten.end() || !HeadIsBlank((*it)->name))
            break;
        unwritten.push_back(it);
    }
}

std::shared_ptr<FileLoop::RecordFile> FileLoop::TakeFromPool()
{
    if (_shared.empty())
        return std::make_shared<RecordFile>();
    std::shared_ptr<RecordFile> record = _shared.front();
    _shared.pop_front();
    return record;
}

void FileLoop::ReturnToPool(FileList& list)
{
    for (std::shared_ptr<RecordFile>& record : list) {
        record->Clear();
        _shared.push_back(record);
    }
    list.clear();
}

void FileLoop::Unmount()
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    ++_mounts;
    for (Folder& folder : _folders)
        for (FileList& list : folder.lists)
            ReturnToPool(list);
    Log()->Print("[FileLoop]Unmount files for loop encoding\n");
}

bool FileLoop::ChangeFile(FileList& list, const char* name)
{
    if (std::strlen(name) >= static_cast<size_t>(NAME_LENGTH))
        VK_ASSERT_REPORT("strlen(name) < NAME_LENGTH");
    for (;;) {
        std::shared_ptr<RecordFile> head;
        unsigned mount = 0;
        if (!TakeHead(list, name, head, mount))
            return false;
        Claim claim = NameTaken(head->name, name) ? Claim::FAILED : BlankHead(head->name);
        if (claim == Claim::DONE)
            claim = RenameHead(*head, name);
        // Shown while no list holds it: no other claim takes it meanwhile.
        bool shown = claim == Claim::DONE && SetHidden(name, false, true);
        PutBack(list, head, mount, claim);
        if (claim == Claim::FAILED)
            return false;
        if (claim == Claim::VANISHED)
            continue;
        // A new recording, and the oldest one gone: the lists are read anew.
        Singleton<FileLists>::Inst()->SetReload();
        if (shown) {
            std::printf("[FileLoop]Remove Hidden attrib\n");
            return true;
        }
        // The engine gets no name: nothing will write into the file.
        ReturnFile(name);
        return false;
    }
}

bool FileLoop::TakeHead(FileList& list, const char* name, std::shared_ptr<RecordFile>& head, unsigned& mount)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (list.empty()) {
        Log()->Print("FileLoop:%s loop fail, list size:%u\n", name, 0u);
        return false;
    }
    head = list.front();
    list.pop_front();
    mount = _mounts;
    return true;
}

// A claimed file is the list's newest; one not claimed, or returned, is its
// head, and one that vanished is forgotten. Lists made anew by a mount meanwhile have
// it already, or not at all.
void FileLoop::PutBack(FileList& list, const std::shared_ptr<RecordFile>& record, unsigned mount, Claim claim)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (mount != _mounts || claim == Claim::VANISHED) {
        record->Clear();
        _shared.push_back(record);
    } else if (claim == Claim::DONE) {
        list.push_back(record);
    } else {
        list.push_front(record);
    }
}

// The head goes to the card blank before the file takes its new name: an
// older recording left in the slot never plays under it, and a claim no
// recording wrote into is known by its head.
FileLoop::Claim FileLoop::BlankHead(const char* path)
{
    int fd = open(path, O_WRONLY);
    if (fd < 0 && errno == ENOENT) {
        // Deleted behind the pool's back.
        Log()->Print("[FileLoop]%s vanished, dropped\n", path);
        return Claim::VANISHED;
    }
    struct stat st {};
    static const char BLANK[HEAD_BYTES] = {};
    size_t length = fd >= 0 && fstat(fd, &st) == 0 ? std::min<size_t>(st.st_size, sizeof(BLANK)) : 0;
    bool blank = fd >= 0 && pwrite(fd, BLANK, length, 0) == static_cast<ssize_t>(length) && fdatasync(fd) == 0;
    int error = errno;
    if (fd >= 0)
        close(fd);
    if (blank)
        return Claim::DONE;
    Log()->Print("[FileLoop]blank %s: %s\n", path, std::strerror(error));
    return Claim::FAILED;
}

FileLoop::Claim FileLoop::RenameHead(RecordFile& head, const char* name)
{
    std::lock_guard<std::mutex> naming(_naming);
    // Rename would replace a file of that name, and free its clusters.
    if (NameTaken(head.name, name))
        return Claim::FAILED;
    if (std::rename(head.name, name) != 0) {
        if (errno == ENOENT && !Exists(head.name)) {
            Log()->Print("[FileLoop]%s vanished, dropped\n", head.name);
            return Claim::VANISHED;
        }
        Log()->Print("[FileLoop]ChangeFile Error\n");
        return Claim::FAILED;
    }
    Log()->Print("[FileLoop]rename, from %s to %s\n", head.name, name);
    std::snprintf(head.name, NAME_LENGTH, "%s", name);
    return Claim::DONE;
}

bool FileLoop::ReturnFile(const char* name)
{
    FileList* list = nullptr;
    const char* prefix = nullptr;
    int camera = FRONT;
    std::shared_ptr<RecordFile> returned;
    std::string head;
    size_t size = 0;
    unsigned mount = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        list = ListOf(name, prefix, camera);
        auto claimed = list == nullptr ? FileList::iterator() : std::find_if(list->begin(), list->end(),
            [name](const std::shared_ptr<RecordFile>& r) { return std::strcmp(r->name, name) == 0; });
        if (list == nullptr || claimed == list->end()) {
            Log()->Print("[FileLoop]%s is no claim of the pool\n", name);
            return false;
        }
        // Out of the list until it is hidden: a claim meanwhile would take
        // it, and the hide would land on the new recording.
        returned = *claimed;
        head = list->front()->name;
        size = list->size();
        list->erase(claimed);
        mount = _mounts;
    }
    bool renamed = ReturnRecord(*returned, head, size, prefix, camera);
    // Not synced: after a power cut its blank head tells the next mount.
    if (renamed)
        SetHidden(returned->name, true, false);
    PutBack(*list, returned, mount, renamed ? Claim::FAILED : Claim::DONE);
    if (renamed)
        Singleton<FileLists>::Inst()->SetReload();
    return renamed;
}

// Renamed before it is hidden: a power cut in between leaves a free file
// that every list leaves out, where a hidden recording's name would show.
bool FileLoop::ReturnRecord(RecordFile& record, const std::string& head, size_t size, const char* prefix,
                            int camera)
{
    std::lock_guard<std::mutex> naming(_naming);
    char* name = record.name;
    std::string folder(name, BaseName(name) - name - 1);
    std::string free = FreeNameFor(head, size, folder, prefix, camera);
    if (free.empty() || std::rename(name, free.c_str()) != 0) {
        Log()->Print("[FileLoop]%s not returned: %s\n", name, free.empty() ? "no free name" : std::strerror(errno));
        return false;
    }
    Log()->Print("[FileLoop]returned, from %s to %s\n", name, free.c_str());
    std::snprintf(name, NAME_LENGTH, "%s", free.c_str());
    return true;
}

FileLoop::FileList* FileLoop::ListOf(const char* name, const char*& prefix, int& camera)
{
    const char* base = BaseName(name);
    for (int folder = 0; folder < MAX_FOLDER; ++folder) {
        const std::string& path = _folders[folder].name;
        if (std::strncmp(name, path.c_str(), path.size()) != 0 || base != name + path.size() + 1)
            continue;
        prefix = Cardform::FOLDERS[folder].prefix;
        camera = std::strstr(base, "F.") ? FRONT : std::strstr(base, "R.") ? REAR : MAX_CAMERA;
        return camera == MAX_CAMERA ? nullptr : &_folders[folder].lists[camera];
    }
    return nullptr;
}

bool FileLoop::ClaimFor(const char* operation, FOLDER folder, CAMERA camera, const char* name)
{
    Log()->Print("[FileLoop]%s\n", operation);
    return ChangeFile(_folders[folder].lists[camera], name);
}

bool FileLoop::SetNormalFront(const char* name)
{
    Singleton<SDDebug>::Inst()->IncreaseNormalCounter();
    return ClaimFor("SetNormalFront", NORMAL, FRONT, name);
}

bool FileLoop::SetNormalRear(const char* name)
{
    return ClaimFor("SetNormalRear", NORMAL, REAR, name);
}

bool FileLoop::SetEventFront(const char* name)
{
    return ClaimFor("SetEventFront", EVENT, FRONT, name);
}

bool FileLoop::SetEventRear(const char* name)
{
    return ClaimFor("SetEventRear", EVENT, REAR, name);
}

bool FileLoop::SetManualFront(const char* name)
{
    return ClaimFor("SetManualFront", MANUAL, FRONT, name);
}

bool FileLoop::SetManualRear(const char* name)
{
    return ClaimFor("SetManualRear", MANUAL, REAR, name);
}

bool FileLoop::SetParkingFront(const char* name)
{
    Singleton<Pref>::Inst()->IncreaseMotionRecording();
    return ClaimFor("SetParkingFront", PARKING, FRONT, name);
}

bool FileLoop::SetParkingRear(const char* name)
{
    return ClaimFor("SetParkingRear", PARKING, REAR, name);
}

bool FileLoop::SetParkingEventFront(const char* name)
{
    return ClaimFor("SetParkingEventFront", EVENT, FRONT, name);
}

bool FileLoop::SetParkingEventRear(const char* name)
{
    return ClaimFor("SetParkingEventRear", EVENT, REAR, name);
}

} // namespace vk
