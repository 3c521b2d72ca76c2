/*
 * Drives a backup medium described by a Description. Mounting, unmounting and making directories
 * run as shell commands, while size and FAT checks read the block device. Formatting lays the
 * device out with cardform and then puts a FAT file system on its partition. Work that can hang on
 * a card that does not answer goes through AnswersWithin and the BoundedCall _questions, and its
 * results land in shared objects that outlive a caller who stops waiting. Most members take the
 * lock the owner passes in, and command output is captured to RESULT and read back into _result.
 */
#include "dashrec/core/StorageMedium.h"

#include "cardform/Cardform.h"
#include "dashrec/core/SDDebug.h"
#include "dashrec/core/Shell.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vk {

namespace {

const int RESULT_BUFFER_SIZE = 10240;
// TotalSpace accepts only sizes between these counts of 512-byte sectors, from 472 to 1048576 MiB,
// and reports 0 otherwise.
const unsigned long MIN_SECTORS = 966656;
const unsigned long MAX_SECTORS = 2147483648UL;
const int SECTORS_PER_MIB = 2048;
// Offset of the first partition entry's type byte in the MBR sector that IsFat reads.
const int PARTITION_TYPE_OFFSET = 450;
const unsigned char FAT32_LBA = 0x0C;
// LayOut needs both lines in cardform's output, with WRITE_DONE appearing somewhere after
// LAYOUT_DONE.
const char* const LAYOUT_DONE = "Cardform::ForceFlush() OK";
const char* const WRITE_DONE = "Write OK";

bool Exists(const char* path)
{
    return access(path, F_OK) == 0;
}

} // namespace

BackupMedium::BackupMedium(const Description& description, std::recursive_mutex& lock)
    : _result(RESULT_BUFFER_SIZE)
    , _resultSize(RESULT_BUFFER_SIZE)
    , _medium(description)
    , _lock(lock)
    , _questions("BackupCard")
{
}

bool BackupMedium::AnswersWithin(std::function<void()> call)
{
    // A false answer may leave the call still running, and BoundedCall refuses further calls until
    // it ends.
    if (_questions.Run(std::move(call), CardBounds::BACKUP_CARD_ANSWER_MS))
        return true;
    Singleton<SDDebug>::Inst()->Print("%sthe card does not answer\n", _medium.tag);
    return false;
}

// The answers live apart from the caller, which may stop waiting for them.
BackupMedium::Readiness BackupMedium::ReadyForCopy(bool makeDirectories)
{
    // Owned jointly with the call, so a call that finishes after the caller gave up still writes
    // into a live object. SILENT means the call did not end in time.
    auto fat = std::make_shared<std::atomic<bool>>(false);
    if (!AnswersWithin([this, makeDirectories, fat] {
            if (makeDirectories)
                MakeDirectories();
            *fat = IsFat();
        }))
        return Readiness::SILENT;
    return *fat ? Readiness::FAT : Readiness::NOT_FAT;
}

int BackupMedium::FreeSpaceWithin()
{
    return SizeWithin(&BackupMedium::FreeSpace);
}

int BackupMedium::TotalSpaceWithin()
{
    return SizeWithin(&BackupMedium::TotalSpace);
}

int BackupMedium::SizeWithin(int (BackupMedium::*query)())
{
    auto size = std::make_shared<std::atomic<int>>(0);
    // Gives 0 both when the card did not answer and when the query itself reported 0.
    return AnswersWithin([this, query, size] { *size = (this->*query)(); }) ? size->load() : 0;
}

void BackupMedium::Mount()
{
    std::lock_guard<std::recursive_mutex> lock(_lock);
    char cmd[128];
    // With alwaysMakeMountPoint set, the mkdir runs every time; -p keeps it from failing on an
    // existing directory.
    if (_medium.alwaysMakeMountPoint || !Exists(_medium.mountPoint.c_str())) {
        VK_FORMAT_COMMAND(cmd, "mkdir -p %s", _medium.mountPoint.c_str());
        std::system(cmd);
    }
    VK_FORMAT_COMMAND(cmd, "mount %s %s", _medium.partition.c_str(), _medium.mountPoint.c_str());
    std::system(cmd);
    if (_medium.logsMount)
        Singleton<SDDebug>::Inst()->Print("%s%s mount\n", _medium.tag, _medium.partition.c_str());
}

void BackupMedium::Unmount()
{
    std::lock_guard<std::recursive_mutex> lock(_lock);
    char cmd[128];
    VK_FORMAT_COMMAND(cmd, "umount %s", _medium.partition.c_str());
    std::system(cmd);
    Singleton<SDDebug>::Inst()->Print("%s%s umount\n", _medium.tag, _medium.partition.c_str());
}

void BackupMedium::MakeDirectories()
{
    std::lock_guard<std::recursive_mutex> lock(_lock);
    for (int type = 0; type < Cardform::RECORD_TYPES; ++type) {
        char directroy[128];
        if (std::snprintf(directroy, sizeof(directroy), "%s/%s", _medium.mountPoint.c_str(),
                Cardform::FOLDERS[type].name)
            >= static_cast<int>(sizeof(directroy)))
            VK_ASSERT_REPORT("strlen(directroy) < sizeof(directroy)");
        if (Exists(directroy))
            continue;
        char cmd[128];
        VK_FORMAT_COMMAND(cmd, "mkdir -p %s", directroy);
        std::system(cmd);
    }
    Singleton<SDDebug>::Inst()->Print("%sMakeDirectories\n", _medium.tag);
}

void BackupMedium::Sync()
{
    // Not bounded: a card that does not answer holds the caller here, unlike SyncWithin.
    std::system("sync");
    sleep(2);
}

int BackupMedium::FreeSpace()
{
    std::lock_guard<std::recursive_mutex> lock(_lock);
    struct statvfs info {};
    if (statvfs(_medium.mountPoint.c_str(), &info) != 0) {
        Singleton<SDDebug>::Inst()->Print("statvfs Error\n");
        return 0;
    }
    // Blocks free to unprivileged users times the block size, turned into MiB by the shift of 20.
    // Example: 1000000 blocks of 4096 bytes give 3906.
    int free = static_cast<int>(static_cast<unsigned long long>(info.f_bavail) * info.f_bsize >> 20);
    Singleton<SDDebug>::Inst()->Print("%s%s free %d MB\n", _medium.tag, _medium.mountPoint.c_str(), free);
    return free;
}

int BackupMedium::TotalSpace()
{
    std::lock_guard<std::recursive_mutex> lock(_lock);
    int fd = open(_medium.device.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    unsigned long sectors = 0;
    // BLKGETSIZE reports the size in 512-byte sectors, so dividing by 2048 gives MiB.
    bool known = ioctl(fd, BLKGETSIZE, &sectors) == 0;
    close(fd);
    if (!known || sectors < MIN_SECTORS || sectors > MAX_SECTORS)
        return 0;
    return static_cast<int>(sectors / SECTORS_PER_MIB);
}

bool BackupMedium::IsFat()
{
    std::lock_guard<std::recursive_mutex> lock(_lock);
    int fd = open(_medium.device.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const ssize_t sector = 512;
    bool read = pread(fd, _result.data(), sector, 0) == sector;
    close(fd);
    return read && static_cast<unsigned char>(_result[PARTITION_TYPE_OFFSET]) == FAT32_LBA;
}

int BackupMedium::IsIn()
{
    // Only tries the lock: while another call holds it, the answer is -1 at once rather than a
    // wait.
    std::unique_lock<std::recursive_mutex> lock(_lock, std::try_to_lock);
    if (!lock.owns_lock())
        return -1;
    struct stat info {};
    return stat(_medium.device.c_str(), &info) == 0 && S_ISBLK(info.st_mode) ? 1 : 0;
}

bool BackupMedium::RunCaptured(const char* command)
{
    // "> file 2>&1" rather than "&>": a POSIX shell reads "&>" as "run in the
    // background", and the result would be read before the command is done.
    char cmd[128];
    VK_FORMAT_COMMAND(cmd, "%s > %s 2>&1", command, RESULT.c_str());
    int status = std::system(cmd);
    // Success needs a normal exit with status 0; a status of -1 means the shell could not be run.
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool BackupMedium::ReadResult(bool grow)
{
    FILE* file = std::fopen(RESULT.c_str(), "rb");
    if (file == nullptr)
        return false;
    struct stat info {};
    fstat(fileno(file), &info);
    // With grow, a larger file gets a buffer of its size plus 1024 bytes. Without grow, anything
    // past the buffer size less one byte is dropped.
    if (grow && info.st_size > _resultSize) {
        Singleton<SDDebug>::Inst()->Print("%sData size:%d, buffer size:%d realloc\n", _medium.tag,
            static_cast<int>(info.st_size), _resultSize);
        _resultSize = static_cast<int>(info.st_size) + 1024;
        _result.assign(_resultSize, 0);
    }
    std::fill(_result.begin(), _result.end(), 0);
    // One byte stays a terminator.
    size_t length = std::fread(_result.data(), 1, _result.size() - 1, file);
    _result[length] = '\0';
    std::fclose(file);
    return true;
}

bool BackupMedium::LayOut()
{
    char command[128];
    VK_FORMAT_COMMAND(command, "cardform %s wqhd fhd 30 30", _medium.device.c_str());
    bool exited = RunCaptured(command);
    if (!ReadResult(true)) {
        Singleton<SDDebug>::Inst()->Print("%scardform result file error\n", _medium.tag);
        return false;
    }
    const char* flushed = std::strstr(_result.data(), LAYOUT_DONE);
    // Any failure prints the captured output to the log.
    if (!exited || flushed == nullptr || std::strstr(flushed, WRITE_DONE) == nullptr) {
        Singleton<SDDebug>::Inst()->Print("%s", _result.data());
        return false;
    }
    return true;
}

bool BackupMedium::MakeFileSystem()
{
    char command[128];
    VK_FORMAT_COMMAND(command, "mkfs.vfat %s -n BACKUP", _medium.partition.c_str());
    bool exited = RunCaptured(command);
    if (!ReadResult(false)) {
        Singleton<SDDebug>::Inst()->Print("%smkfs.vfat result file error\n", _medium.tag);
        return false;
    }
    if (_result[0] != '\0')
        Singleton<SDDebug>::Inst()->Print("%s", _result.data());
    Sync();
    // Judged by the exit status: mkfs.vfat prints its banner on success too.
    return exited;
}

bool BackupMedium::Format()
{
    std::lock_guard<std::recursive_mutex> lock(_lock);
    // Cleared first, so any step that fails leaves the medium marked unformatted.
    _formatted = false;
    if (!LayOut())
        return false;
    Sync();
    sleep(5);
    std::printf("++++++++++++    partprobe starts    ++++++++++++\n");
    char cmd[128];
    // partprobe makes the kernel reread the partition table cardform just wrote, so that the
    // partition mkfs.vfat opens next matches the new layout.
    VK_FORMAT_COMMAND(cmd, "partprobe %s", _medium.device.c_str());
    std::system(cmd);
    sleep(2);
    std::printf("++++++++++++    partprobe ends     ++++++++++++\n");
    std::fflush(stdout);
    if (!MakeFileSystem()) {
        Singleton<SDDebug>::Inst()->Print("%sformat %s failure\n", _medium.tag, _medium.partition.c_str());
        return false;
    }
    Singleton<SDDebug>::Inst()->Print("%sformat %s successful\n", _medium.tag, _medium.partition.c_str());
    _formatted = true;
    return true;
}

} // namespace vk
