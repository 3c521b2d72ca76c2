#pragma once
// A backup medium (the SD card while the eMMC records, or a USB stick): mount,
// measure and format it for copies. SdCard and UsbMemory are the two instances.

#include "dashrec/core/Shell.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vk {

class BackupMedium {
public:
    struct Description {
        const std::string& device;
        const std::string& partition;
        const std::string& mountPoint;
        const char* tag;
        // The SD card's mount point is made on every mount, the stick's only when missing.
        bool alwaysMakeMountPoint;
        bool logsMount;
    };

    const std::string RESULT = "/tmp/format.txt";

    void Mount();
    void Unmount();
    void MakeDirectories();
    void Sync();
    bool Format();
    int FreeSpace();
    int TotalSpace();
    bool IsFat();
    int IsIn();
    int MarginSpace() const { return 100; }

    // The main loop's questions, which a card that does not answer may hold
    // for good: each runs on a worker of the medium's own and waits
    // CardBounds::BACKUP_CARD_ANSWER_MS at most. A medium silent that long is
    // as one absent; while that worker is held, they answer so at once.
    enum class Readiness { FAT, NOT_FAT, SILENT };
    // Before a copy is started: its folders made (when asked), and its kind.
    Readiness ReadyForCopy(bool makeDirectories);
    int FreeSpaceWithin(); // 0 when silent, as a failed query
    int TotalSpaceWithin(); // 0 when silent, as a medium that cannot be opened

protected:
    BackupMedium(const Description& description, std::recursive_mutex& lock);
    virtual ~BackupMedium() = default;

    // Also set by the main loop's card timer, which must not wait for the
    // lock that a format, or a call the card holds, keeps.
    std::atomic<bool> _formatted { false };
    std::vector<char> _result;
    int _resultSize = 0;

private:
    // Runs a command with its output captured in RESULT; true when it exited with 0.
    bool RunCaptured(const char* command);
    // Reads RESULT into _result; false when it cannot be opened.
    bool ReadResult(bool grow);
    bool LayOut();
    bool MakeFileSystem();
    // Runs `call` as the main loop's question; false when the medium did not answer in time.
    bool AnswersWithin(std::function<void()> call);
    // A size query as the main loop's question; 0 when silent.
    int SizeWithin(int (BackupMedium::*query)());

    Description _medium;
    std::recursive_mutex& _lock;
    BoundedCall _questions;
};

} // namespace vk
