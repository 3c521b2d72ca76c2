/*
 * Answers questions about the board's storage: which device records (the internal eMMC when Pref
 * says so, else the SD card), whether the card or a USB stick is present as a block device, and
 * whether the card is worn out. Most members take the recursive _mutex, but IsWritable and the
 * static IsLifeTimeOut do not. The wear test combines _normalRecords and _blocks, which
 * CheckDevice fills from the layout it reads, with the count of normal loops that SDDebug keeps.
 * Until CheckDevice has read a layout of at least 30 records, the card never counts as worn.
 */
#include "dashrec/core/Storage.h"

#include "dashrec/core/Pref.h"
#include "dashrec/core/SDDebug.h"
#include "dashrec/core/Shell.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vk {

namespace {

// Read by IsSdCardDetected, which counts the card as detected only when the node's first number
// parses and is exactly 1.
const char* const DETECT_NODE = "/sys/sdcard0/detect";

// Rated number of normal-file take-overs, by card size in sectors.
struct LifeFigure {
    int64_t fromBlocks;
    int figure;
};
const LifeFigure LIFE_FIGURES[] = {
    { 15000000, 105000 },
    { 27500000, 210000 },
    { 55000000, 420000 },
    { 110000000, 840000 },
    { 220000000, 1680000 },
};
const int MIN_LIFE_RECORDS = 30;

// Rows ascend, so the last row whose fromBlocks the size reaches sets the figure; below the first
// row it stays 0. Example: 30000000 sectors passes 15000000 and 27500000 but not 55000000, giving
// 210000.
int LifeFigureOf(int64_t blocks)
{
    int figure = 0;
    for (const LifeFigure& row : LIFE_FIGURES)
        if (blocks >= row.fromBlocks)
            figure = row.figure;
    return figure;
}

} // namespace

bool Storage::IsBlockDevice(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISBLK(info.st_mode);
}

bool Storage::IsInternal()
{
    return Singleton<Pref>::Inst()->IsInternalStorageUsed();
}

const std::string& Storage::CurrentDevice()
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return IsInternal() ? EmmcDevice() : SdDevice();
}

const std::string& Storage::CurrentPartition()
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return IsInternal() ? EmmcPartiion() : SdPartition();
}

bool Storage::DoesDeviceExist()
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    // The eMMC is judged by its partition, but the SD card by the whole device.
    return IsBlockDevice(IsInternal() ? EmmcPartiion() : SdDevice());
}

bool Storage::IsSdCardInserted()
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    struct stat info {};
    bool inserted = false;
    // A failed stat leaves the answer false and logs only the second line.
    if (stat(SdDevice().c_str(), &info) == 0) {
        inserted = S_ISBLK(info.st_mode);
        Singleton<SDDebug>::Inst()->Print("IsSdCardInserted() info.st_mode %d\n", inserted ? 1 : 0);
    }
    Singleton<SDDebug>::Inst()->Print("IsSdCardInserted() = %s\n", inserted ? "true" : "false");
    return inserted;
}

bool Storage::IsUsbMemoryInserted()
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return IsBlockDevice(UsbDevice());
}

void Storage::MountSdCardAtSecondPoint()
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    char cmd[64];
    if (access(SD_MOUNT_POSITION.c_str(), F_OK) != 0) {
        VK_FORMAT_COMMAND(cmd, "mkdir %s", SD_MOUNT_POSITION.c_str());
        std::system(cmd);
    }
    VK_FORMAT_COMMAND(cmd, "mount %s %s", SdPartition().c_str(), SD_MOUNT_POSITION.c_str());
    std::system(cmd);
}

void Storage::UnmountSdCardAtSecondPoint()
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    char cmd[64];
    VK_FORMAT_COMMAND(cmd, "umount %s", SD_MOUNT_POSITION.c_str());
    std::system(cmd);
}

bool Storage::IsSdCardDetected()
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    FILE* file = std::fopen(DETECT_NODE, "r");
    if (file == nullptr) {
        Singleton<SDDebug>::Inst()->Print("%s not exists\n", DETECT_NODE);
        return false;
    }
    int detected = 0;
    bool read = std::fscanf(file, "%d", &detected) == 1;
    std::fclose(file);
    return read && detected == 1;
}

bool Storage::IsInvalidFileSystem()
{
    // True while the eMMC records, and while no layout has been read, because CheckDevice sets
    // _fileSystem to 0 when its read fails.
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return IsInternal() || _fileSystem == 0;
}

bool Storage::IsWritable()
{
    // Runs without the lock; the device is only opened read-write and closed again, and nothing is
    // written.
    const std::string& path = IsInternal() ? EmmcPartiion() : SdDevice();
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    std::printf("[IsWritable]open(%s, O_RDWR):%s\n", path.c_str(), fd >= 0 ? "true" : "false");
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

bool Storage::IsLifeTimeOut()
{
    if (IsInternal())
        return false;
    return IsLifeTimeOut(_normalRecords, _blocks, Singleton<SDDebug>::Inst()->GetNormalCycles());
}

bool Storage::IsLifeTimeOut(int normalRecords, int64_t blocks, int cycles)
{
    SDDebug* log = Singleton<SDDebug>::Inst();
    // Fewer than 30 records never count as worn, and that includes the 0 held before CheckDevice
    // has read a layout.
    if (normalRecords < MIN_LIFE_RECORDS) {
        log->Print("[Storage::IsLifeTimeOut()] Too small NormalRecords=%d\n", normalRecords);
        return false;
    }
    int figure = LifeFigureOf(blocks);
    if (figure == 0) {
        log->Print("[Storage::IsLifeTimeOut()] Too small Blocks=%" PRId64 "\n", blocks);
        return false;
    }
    // Integer division rounds down. Example: a figure of 210000 over 100 normal records allows
    // 2100 passes, so the card counts as worn from the 2101st completed pass.
    int maxCycles = figure / normalRecords;
    log->Print("[Storage::IsLifeTimeOut()] CurrentCycles=%d, MaxLifeCycles=%d, LifeTime=%d, NormalRecords=%d, "
               "Blocks=%" PRId64 "\n",
        cycles, maxCycles, figure / 60, normalRecords, blocks);
    return cycles > maxCycles;
}

} // namespace vk
