// The layout verifier: compares a card with the layout computed for it. It
// accepts a card in use: a recording the recorder renamed and unhid passes as
// well as an untouched pre-allocated file. Nothing on the card is changed.

#include "cardform/BlockDevice.h"
#include "cardform/Cardform.h"
#include "cardform/CardformCommon.h"

#include <cstring>
#include <map>
#include <unistd.h>

namespace {

// These are FAT attribute bits: 0x20 is archive, 0x22 is archive plus hidden and 0x10 is
// directory. A recording that was unhid carries 0x20, while an untouched pre-allocated file
// carries 0x22.
constexpr uint8_t ATTRIBUTE_RECORDING = 0x20;
constexpr uint8_t ATTRIBUTE_FREE_FILE = 0x22;
constexpr uint8_t ATTRIBUTE_FOLDER = 0x10;
constexpr uint8_t ATTRIBUTE_LOG_FILE = 0x20;
// A record file whose long name is shorter than this is rejected before its prefix or its ending
// is looked at.
constexpr size_t MIN_LONG_NAME = 20;

bool StartsWith(const char* text, const char* prefix)
{
    // Compares only strlen(prefix) characters, so an empty prefix matches any text.
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

bool EndsWith(const char* text, const std::string& suffix)
{
    // The length test comes first so that text + length - suffix.size() never points before text;
    // a suffix longer than the text just fails.
    const size_t length = strlen(text);
    return length >= suffix.size() && suffix.compare(text + length - suffix.size()) == 0;
}

bool VerifyFolderEntry(const uint8_t* entry, const char* expectedName)
{
    // The attribute must equal 0x10 exactly, so a folder that also has the hidden bit or any other
    // bit set fails.
    const uint8_t attribute = Cardform::GetDirFileAttribute(entry);
    if (attribute != ATTRIBUTE_FOLDER) {
        printf("VerifyParkingDirectory error. %s_attr=0x%02x\n", expectedName, attribute);
        return false;
    }
    char name[12];
    Cardform::GetDirFileName(entry, name);
    if (strcmp(name, expectedName) != 0) {
        printf("VerifyParkingDirectory error. %s_dirname=%s\n", expectedName, name);
        return false;
    }
    return true;
}

bool VerifyLogFile(const uint8_t* entry, const char* name)
{
    // The size is checked before the attribute, so a file that is wrong in both reports only its
    // size.
    const uint32_t size = Cardform::GetDirFileSize(entry);
    if (size != Cardform::LOG_FILE_SIZE) {
        printf("VerifyLogDirectory error. %s_fileSize=%d\n", name, static_cast<int>(size));
        return false;
    }
    const uint8_t attribute = Cardform::GetDirFileAttribute(entry);
    if (attribute != ATTRIBUTE_LOG_FILE) {
        printf("VerifyLogDirectory error. %s_attr=0x%02x\n", name, attribute);
        return false;
    }
    return true;
}

} // namespace

bool Cardform::VerifyDisk()
{
    if (OpenDevice() != 0)
        return false;
    // The steps live in their own method so that every early failure there still reaches
    // CloseDevice and FreeMem below.
    const bool verified = RunVerifySteps();
    CloseDevice();
    FreeMem();
    return verified;
}

bool Cardform::RunVerifySteps()
{
    if (GetBlocks() != 0)
        return false;
    // AllocMem must come before MakeMemDirectories. It zeroes the expected directory images, sizes
    // the FAT from mSectorsPerFat and restarts cluster numbering at 2.
    AllocMem();
    // On eMMC there is no MBR to read or check, and the volume is still read from FIRST_SECTOR.
    if (!mEmmc && GetMBR() != 0)
        return false;
    if (GetFATBS() != 0)
        return false;
    MakeMemDirectories();
    if (!mEmmc && !VerifyMBR())
        return false;
    // The && chain stops at the first failing check, so a wrong boot sector skips the directory
    // and FAT reads.
    return VerifyFATBS() && VerifyDirectories() && VerifyFAT();
}

int Cardform::GetFATBS()
{
    // The boot sector is volume sector 0, found at FIRST_SECTOR on both kinds of card.
    const off_t offset = static_cast<off_t>(FIRST_SECTOR) * SECTOR_SIZE;
    if (lseek(mFd, offset, SEEK_SET) != offset) {
        puts("GetFATBS()...Error: lseek()");
        return -1;
    }
    const ssize_t readed = BlockDeviceRead(mFd, mRdFat32BootSector, SECTOR_SIZE);
    if (readed != SECTOR_SIZE) {
        printf("GetFATBS()...Error: read(). readed=%d, expected=%d\n", static_cast<int>(readed), SECTOR_SIZE);
        return -1;
    }
    return 0;
}

bool Cardform::VerifyMBR()
{
    // Either signature that MakeMBR can write is accepted.
    if (mSerialNumber != DISK_SIGNATURE && mSerialNumber != DISK_SIGNATURE_KEPT) {
        printf("VerifyMBR()...Error: Disk serial number %u.\n", mSerialNumber);
        return false;
    }
    return true;
}

bool Cardform::VerifyFATBS()
{
    // Only the total sector count and the FAT size are compared with the model; the other boot
    // sector fields are not read.
    const uint32_t totalSectors = GetLe32(mRdFat32BootSector + BOOT_TOTAL_SECTORS_OFFSET);
    if (totalSectors != mPtTotalSectors) {
        printf("VerifyFATBS()...Error: total sector. readed = %u, expected = %u\n", totalSectors, mPtTotalSectors);
        return false;
    }
    const uint32_t sectorsPerFat = GetLe32(mRdFat32BootSector + BOOT_SECTORS_PER_FAT_OFFSET);
    if (sectorsPerFat != static_cast<uint32_t>(mSectorsPerFat)) {
        printf("VerifyFATBS()...Error: sector per fat. readed = %u, expected = %u\n", sectorsPerFat,
               static_cast<uint32_t>(mSectorsPerFat));
        return false;
    }
    return true;
}

bool Cardform::VerifyDirectories()
{
    // The card's copy of each directory, by the image it is compared with.
    std::map<const std::vector<uint8_t>*, std::vector<uint8_t>> card;
    // Each copy is sized like its image. After AllocMem an image holds clusters * CLUSTER_SIZE
    // bytes, which is the same span as the clusters * SECTORS_PER_CLUSTER sectors read here.
    for (const Area& area : Directories()) {
        std::vector<uint8_t>& copy = card[area.image];
        copy.resize(area.image->size());
        if (!ReadSectors(copy.data(), static_cast<uint32_t>(area.startSector),
                         static_cast<uint32_t>(area.clusters * SECTORS_PER_CLUSTER)))
            return false;
    }
    if (!VerifyLogDirectory(card[&mMemLogDirectory].data()))
        return false;
    if (HasParkingFolder() && !VerifyParkingDirectory(card[&mMemParkingDirectory].data()))
        return false;
    for (const RecordFolder& folder : RecordFolders()) {
        printf(folder.announceFormat, folder.records, folder.frontClusters * CLUSTER_SIZE,
               folder.rearClusters * CLUSTER_SIZE);
        // Hidden pre-allocated names from FreeNameFormat start with "." and the prefix, while
        // renamed recordings start with the bare prefix, so both forms are passed.
        const std::string dottedPrefix = std::string(".") + folder.names->prefix;
        if (!VerifyRecordDirectory(card[folder.image].data(), dottedPrefix.c_str(), folder.names->prefix,
                                   folder.records, folder.frontClusters, folder.rearClusters))
            return false;
    }
    return true;
}

bool Cardform::VerifyLogDirectory(const uint8_t* image)
{
    // Entries 0 and 1 hold "." and "..", so the two log files sit at entries 2 and 3, where
    // MakeLogDirectory placed them.
    if (!VerifyLogFile(image + 2 * ENTRY_SIZE, "HISTORY DM0") || !VerifyLogFile(image + 3 * ENTRY_SIZE, "HISTORY DM1"))
        return false;
    puts("VerifyLogDirectory OK.");
    return true;
}

bool Cardform::VerifyParkingDirectory(const uint8_t* image)
{
    if (!VerifyFolderEntry(image + 2 * ENTRY_SIZE, FolderEntryName(FOLDERS[PARKING_NORMAL].name).c_str()) ||
        !VerifyFolderEntry(image + 3 * ENTRY_SIZE, FolderEntryName(FOLDERS[PARKING_EVENT].name).c_str()))
        return false;
    puts("VerifyParkingDirectory OK.");
    return true;
}

bool Cardform::VerifyRecordDirectory(const uint8_t* image, const char* dottedPrefix, const char* prefix, int records,
                                     int frontClusters, int rearClusters)
{
    // Walks the same stride that MakeRecordDirectory wrote: one FILE_ENTRY_SIZE block per file,
    // with front and rear interleaved. For example, 100 records give 200 blocks with a rear camera
    // and 100 without one.
    const int files = rearClusters > 0 ? records * 2 : records;
    const uint8_t* entry = image + 2 * ENTRY_SIZE;
    for (int i = 0; i < files; ++i, entry += FILE_ENTRY_SIZE) {
        // Either attribute passes here; which one it is decides below which prefix and which
        // extension the name needs.
        const uint8_t attribute = GetDirFileAttributeLong(entry);
        if (attribute != ATTRIBUTE_RECORDING && attribute != ATTRIBUTE_FREE_FILE) {
            printf("VerifyRecordDirectory error. %s_%d_attr=0x%02x\n", prefix, i, attribute);
            return false;
        }
        char shortName[12];
        char longName[27];
        GetDirFileNameLong(entry, shortName, longName);
        const size_t length = strlen(longName);
        if (length < MIN_LONG_NAME) {
            printf("VerifyRecordDirectory error. %s_%d_filename=%s, len=%d\n", prefix, i, longName,
                   static_cast<int>(length));
            return false;
        }
        if (attribute == ATTRIBUTE_RECORDING && !StartsWith(longName, prefix)) {
            printf("VerifyRecordDirectory error. %s_%d_filename=%s\n", prefix, i, longName);
            return false;
        }
        // A recording must end in a camera letter plus RECORDING_EXTENSION. A free file must end
        // in a camera letter plus FREE_EXTENSION and must also start with the dotted prefix.
        const char* extension = attribute == ATTRIBUTE_RECORDING ? RECORDING_EXTENSION : FREE_EXTENSION;
        // Front or rear is told by the camera letter in the name, not by the block's position, so
        // the expected size follows the name.
        const bool front = EndsWith(longName, CAMERA_LETTERS[0] + std::string(extension));
        const bool named = attribute == ATTRIBUTE_RECORDING || StartsWith(longName, dottedPrefix);
        if (!named || (!front && !EndsWith(longName, CAMERA_LETTERS[1] + std::string(extension)))) {
            printf("VerifyRecordDirectory error. %s_%d_filename=%s\n", dottedPrefix, i, longName);
            return false;
        }
        const uint32_t size = GetDirFileSizeLong(entry);
        // For example, with frontClusters 4 a front file must be exactly 4 * CLUSTER_SIZE bytes
        // long.
        const uint32_t expected = static_cast<uint32_t>(front ? frontClusters : rearClusters) * CLUSTER_SIZE;
        if (size != expected) {
            printf(front ? "VerifyRecordDirectory error. %s_%dF_filesize=%d/%d\n"
                         : "VerifyRecordDirectory error. %s_%dR_filesize=%d/%d\n",
                   prefix, i, static_cast<int>(size), static_cast<int>(expected));
            return false;
        }
    }
    printf("VerifyRecordDirectory_%s nFiles = %d OK.\n", prefix, files);
    return true;
}

bool Cardform::VerifyFAT()
{
    // mMemFat holds the FAT that MakeMemDirectories built, one uint32_t per cluster. Each card
    // copy is read into a vector with the same count, which is mSectorsPerFat * SECTOR_SIZE bytes.
    const size_t entries = mMemFat.size();
    std::vector<uint32_t> fats[2];
    for (int copy = 0; copy < 2; ++copy) {
        fats[copy].resize(entries);
        // The second copy starts mSectorsPerFat sectors after the first, and both lie behind the
        // volume's reserved sectors.
        if (!ReadSectors(reinterpret_cast<uint8_t*>(fats[copy].data()),
                         static_cast<uint32_t>(FIRST_SECTOR + RESERVED_SECTORS + copy * mSectorsPerFat),
                         static_cast<uint32_t>(mSectorsPerFat)))
            return false;
    }
    for (int copy = 0; copy < 2; ++copy) {
        for (size_t i = 0; i < entries; ++i) {
            const uint32_t expected = mMemFat[i];
            // Free entries are not compared: other software may use the free space.
            if (expected == 0)
                continue;
            // The raw bytes are read as little-endian, so the comparison holds on any host byte
            // order.
            const uint32_t found = GetLe32(reinterpret_cast<const uint8_t*>(&fats[copy][i]));
            if (found != expected) {
                printf(copy == 0 ? "VerifyFAT0...i=%d, wf=0x%08x, rf=0x%08x\n"
                                 : "VerifyFAT1...i=%d, wf=0x%08x, rf=0x%08x\n",
                       static_cast<int>(i), expected, found);
                return false;
            }
        }
    }
    puts("VerifyFAT OK.");
    return true;
}

bool Cardform::ReadSectors(uint8_t* buffer, uint32_t startSector, uint32_t sectors)
{
    // Positions absolutely on the whole device, so startSector must already include FIRST_SECTOR.
    const off_t offset = static_cast<off_t>(startSector) * SECTOR_SIZE;
    if (lseek(mFd, offset, SEEK_SET) != offset) {
        printf("ReadSectors lseek error...start sector=%u, nsectors=%u\n", startSector, sectors);
        return false;
    }
    const size_t bytes = static_cast<size_t>(sectors) * SECTOR_SIZE;
    if (BlockDeviceRead(mFd, buffer, bytes) != static_cast<ssize_t>(bytes)) {
        printf("ReadSectors read error...start sector=%u, nsectors=%u\n", startSector, sectors);
        return false;
    }
    printf("ReadSectors OK. start sector=%u, nsectors=%u\n", startSector, sectors);
    return true;
}
