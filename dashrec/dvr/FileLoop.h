#pragma once
// Loop recording over the medium's pre-allocated files. Recording never
// creates or deletes a file: each folder holds a fixed set of full-size files,
// hidden while free, and every new recording takes over the oldest file of its
// folder and camera by renaming it. Free files carry a name that sorts before
// every recording, so the head of a sorted list is a free file while one is
// left, and otherwise the oldest recording.
//
// A file carries a recording's name only while it plays: a claim blanks the
// file's head first (the older recording a slot may hold must not play under
// the new name), and a claim that no recording wrote into goes back to the
// pool, hidden, as the next file of its list. After a power cut in between,
// the next Mount finds such a file by its blank head and does the same.

#include "cardform/Cardform.h"
#include "dashrec/core/Singleton.h"

#include <array>
#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace vk {

class FileLoop : public Singleton<FileLoop> {
public:
    static const int NAME_LENGTH = 128;
    static const int INIT_ALLOC = 1024;

    enum FOLDER { NORMAL = Cardform::NORMAL, EVENT = Cardform::EVENT, MANUAL = Cardform::MANUAL,
        PARKING = Cardform::PARKING, MAX_FOLDER = 4 };
    enum CAMERA { FRONT = 0, REAR = 1, MAX_CAMERA = 2 };

    struct RecordFile {
        RecordFile() { Clear(); }
        void Clear() { name[0] = '\0'; }
        char name[NAME_LENGTH];
    };
    using FileList = std::list<std::shared_ptr<RecordFile>>;

    struct Folder {
        std::string name;
        FileList lists[MAX_CAMERA];
    };

    // What a mount finds on the card: each folder's lists, sorted, with the
    // claims a power cut left blank returned.
    using Listing = std::array<Folder, MAX_FOLDER>;

    void Init();
    // Read and Adopt in one.
    void Mount();
    // Reads the card's folders: every call on the card, none under the
    // pool's lock, so that a card that does not answer holds its caller only.
    std::unique_ptr<Listing> Read();
    // Makes a listing the pool's lists; no call on the card.
    void Adopt(std::unique_ptr<Listing> listing);
    void Unmount();
    // Takes over the head of the list for `name`; false when nothing could be
    // claimed. Only the rename holds a lock, the names' own: the card's
    // syncs, which a slow card makes long, do not hold the other camera's
    // claims, nor a mount or unmount.
    bool ChangeFile(FileList& list, const char* name);
    // A claimed file that no recording wrote into goes back to the pool:
    // renamed to a free name that sorts before the list's free files, hidden
    // again, and the list's head. False when `name` is no claim of the pool
    // or could not be renamed.
    bool ReturnFile(const char* name);

    bool SetNormalFront(const char* name);
    bool SetNormalRear(const char* name);
    bool SetEventFront(const char* name);
    bool SetEventRear(const char* name);
    bool SetManualFront(const char* name);
    bool SetManualRear(const char* name);
    bool SetParkingFront(const char* name);
    bool SetParkingRear(const char* name);
    bool SetParkingEventFront(const char* name);
    bool SetParkingEventRear(const char* name);

    const FileList& List(FOLDER folder, CAMERA camera) const { return _folders[folder].lists[camera]; }
    size_t PoolSize() const { return _shared.size(); }

    // The bytes at a claimed file's start that are blanked: a recording's
    // first boxes, which no reader finds in a blank head.
    static const int HEAD_BYTES = 4096;

private:
    enum class Claim { DONE, FAILED, VANISHED };

    void ReturnToPool(FileList& list);
    void ScanFolder(Folder& folder);
    void SortFolder(Folder& folder, int index);
    void ReturnUnwritten(Folder& folder, int index);
    static void FindUnwritten(FileList& list, FileList::iterator end, std::vector<FileList::iterator>& unwritten);
    std::shared_ptr<RecordFile> TakeFromPool();
    // Takes the list's head out of it for a claim of `name`, so that no other
    // claim takes it meanwhile; false when the list is empty.
    bool TakeHead(FileList& list, const char* name, std::shared_ptr<RecordFile>& head, unsigned& mount);
    void PutBack(FileList& list, const std::shared_ptr<RecordFile>& record, unsigned mount, Claim claim);
    static Claim BlankHead(const char* path);
    Claim RenameHead(RecordFile& head, const char* name);
    // Renames `record` to a free name of its list, whose head and size are
    // given.
    bool ReturnRecord(RecordFile& record, const std::string& head, size_t size, const char* prefix, int camera);
    FileList* ListOf(const char* name, const char*& prefix, int& camera);
    static std::string FolderPath(FOLDER folder)
    {
        return Cardform::OnRecordingMedium(Cardform::FOLDERS[folder].name);
    }
    bool ClaimFor(const char* operation, FOLDER folder, CAMERA camera, const char* name);

    const std::string _paths[MAX_FOLDER] = { FolderPath(NORMAL), FolderPath(EVENT), FolderPath(MANUAL),
                                             FolderPath(PARKING) };
    FileList _shared;
    bool _updateFileTime = false;
    Folder _folders[MAX_FOLDER];
    // Counts the mounts and unmounts: a claim that took a file out of a list
    // before the lists were made anew does not put it back.
    unsigned _mounts = 0;
    // Held for the card's renames, which a card that stops answering holds:
    // the pool's own lock guards the lists alone, so that a card's insertion
    // or removal never waits for a call on the card.
    std::mutex _naming;
};

} // namespace vk
