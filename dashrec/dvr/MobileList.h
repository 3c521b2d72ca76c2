#pragma once
// The phone app's view of the card's record folders: per folder the front
// and rear recordings in use (newest first) and the hidden files free for
// the loop recorder (smallest first). A deleted recording becomes a free file.

#include "dashrec/core/Singleton.h"

#include <map>
#include <string>
#include <vector>

namespace vk {

class MobileList : public Singleton<MobileList> {
public:
    struct file_t {
        file_t(std::string n, unsigned s) : name(std::move(n)), size(s) {}
        std::string name;
        unsigned size;
    };
    enum FILE_TYPE { FRONT = 0, FRONT_NOT_USED, REAR, REAR_NOT_USED, MAX_FILE_TYPE };
    enum FOLDER_TYPE { FOLDER_NORMAL = 0, FOLDER_EVENT, FOLDER_MANUAL, FOLDER_PARKING, MAX_FOLDER };

    // No call on the card holds the lock: a card that does not answer holds
    // its caller alone, and the lists as read stay answered meanwhile.
    void Read();
    void Clear();
    void GetList(const std::string& cam, const std::string& recType, std::string& out);
    bool IsRead();
    // GetList without the card: an empty text when the lists are not read.
    void GetReadList(const std::string& cam, const std::string& recType, std::string& out);
    // False when the name is no listed recording or the card refused the change.
    bool DeleteFile(const std::string& filename);

private:
    friend class Singleton<MobileList>;
    MobileList();

    using List = std::vector<file_t>;
    static bool ReadFolder(const std::string& folder, List (&lists)[MAX_FILE_TYPE]);
    static void Sort(List (&lists)[MAX_FILE_TYPE]);

    bool _read = false;
    // Counts the clears: a read begun before one is of a card since changed.
    unsigned _clears = 0;
    List _folders[MAX_FOLDER][MAX_FILE_TYPE];
    // Camera letter to list, folder name to folder and to its files' prefix.
    const std::map<std::string, FILE_TYPE> _fileType;
    const std::map<std::string, FOLDER_TYPE> _folderType;
    const std::map<std::string, std::string> _folderToPrefix;
};

} // namespace vk
