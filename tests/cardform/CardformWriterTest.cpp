// What the writer puts on the card: MBR and disk signature, boot sectors,
// names and attributes of the pre-allocated files, and their FAT chains.

#include "cardform/Cardform.h"
#include "tests/cardform/CardImage.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

namespace {

// A failed Init2 or MakeDisk in the constructor is reported but does not stop the test.
struct WrittenCard {
    CardImage image{CardImage::SMALLEST_CARD};
    Cardform card;

    explicit WrittenCard(int rearHeight = 1080, bool emmc = false)
    {
        if (emmc) {
            card.SetEmmc();
            card.SetMstarPark();
        }
        EXPECT_EQ(card.Init2(image.Path().c_str(), 1440, rearHeight, 27, 16), 0);
        EXPECT_EQ(card.MakeDisk(), 0);
    }

    // The 96 bytes of recording file `index` of the NORMAL directory.
    std::vector<uint8_t> NormalFile(int index) const
    {
        return image.Read(uint64_t(card.mNormalDirectoryStartSector) * 512 + 64 + 96 * index, 96);
    }

    uint32_t FatEntry(uint32_t cluster) const
    {
        // An entry of FAT copy 0: 4 bytes a cluster, 128 sectors past FIRST_SECTOR.
        return image.ReadLe32((uint64_t(card.FIRST_SECTOR) + 128) * 512 + 4 * cluster);
    }
};

// Gives "long|short"; the buffers fit an 11-character short name and two long-name entries of 13
// characters each, plus terminators.
std::string LongName(const std::vector<uint8_t>& file)
{
    char shortName[12];
    char longName[27];
    Cardform::GetDirFileNameLong(file.data(), shortName, longName);
    return std::string(longName) + "|" + shortName;
}

TEST(CardformWriter, NamesTheFirstNormalFilesHiddenFrontThenRear)
{
    WrittenCard written;
    const std::vector<uint8_t> front = written.NormalFile(0);
    const std::vector<uint8_t> rear = written.NormalFile(1);
    // Slot 0 is front, slot 1 rear, both numbered 000000; slot 2 is the next front, 000001.
    EXPECT_EQ(LongName(front), ".NORM90925-000000F.TMP|N000000FTMP");
    EXPECT_EQ(LongName(rear), ".NORM90925-000000R.TMP|N000000RTMP");
    EXPECT_EQ(LongName(written.NormalFile(2)), ".NORM90925-000001F.TMP|N000001FTMP");
    // 0x22 is hidden plus archive in the FAT attribute byte.
    EXPECT_EQ(Cardform::GetDirFileAttributeLong(front.data()), 0x22);
    EXPECT_EQ(Cardform::GetDirFileAttributeLong(rear.data()), 0x22);
    // Sizes in 65536-byte clusters: 1120 for a front file, 816 for a rear one.
    EXPECT_EQ(Cardform::GetDirFileSizeLong(front.data()), 1120u * 65536);
    EXPECT_EQ(Cardform::GetDirFileSizeLong(rear.data()), 816u * 65536);
    // Both long-name entries carry the checksum of the short name.
    const uint8_t checksum = Cardform::FileNameChecksum(front.data() + 64);
    // Long-name entries are stored last first: 0x42 is sequence 2 with the last-entry flag, 0x01
    // sequence 1; the checksum sits at offset 13 of each, and the short entry starts at byte 64.
    EXPECT_EQ(front[0], 0x42);
    EXPECT_EQ(front[32], 0x01);
    EXPECT_EQ(front[13], checksum);
    EXPECT_EQ(front[32 + 13], checksum);
}

// Every folder's free files as the layout names them, front and rear, and the
// folder a recording's name leads to.
TEST(CardformNames, FreeFilesAndFoldersOfEveryPrefix)
{
    const struct {
        Cardform::FolderIndex folder;
        const char* path;
        const char* longFront;
        const char* shortRear;
    } cases[] = {
        {Cardform::NORMAL, "/mnt/extsd/NORMAL", ".NORM90925-%06dF.TMP", "N%06dRTMP"},
        {Cardform::EVENT, "/mnt/extsd/EVENT", ".EVEN90925-%06dF.TMP", "E%06dRTMP"},
        {Cardform::MANUAL, "/mnt/extsd/MANUAL", ".MANU90925-%06dF.TMP", "M%06dRTMP"},
        {Cardform::PARKING, "/mnt/extsd/PARKING", ".PARK90925-%06dF.TMP", "P%06dRTMP"},
        {Cardform::PARKING_NORMAL, "/mnt/extsd/PARKING/NORMAL", ".PNOR90925-%06dF.TMP", "P%06dRTMP"},
        {Cardform::PARKING_EVENT, "/mnt/extsd/PARKING/EVENT", ".PEVE90925-%06dF.TMP", "P%06dRTMP"},
    };
    for (const auto& c : cases) {
        const Cardform::Folder& folder = Cardform::FOLDERS[c.folder];
        // Index 0 names a front file, 1 a rear one; the three parking folders share the short-name
        // letter P.
        EXPECT_EQ(Cardform::FreeNameFormat(folder.prefix, 0), c.longFront);
        EXPECT_EQ(Cardform::FreeShortNameFormat(folder.prefix, 1), c.shortRear);
        EXPECT_EQ(Cardform::OnRecordingMedium(folder.name), c.path);
        const std::string recording = std::string(folder.prefix) + "210315-083000F.MP4";
        // FolderOfName goes by the name's prefix; a prefix of no folder gives nullptr.
        EXPECT_EQ(Cardform::FolderOfName(recording.c_str()), &folder) << recording;
    }
    EXPECT_EQ(Cardform::FolderOfName("SYST210315-083000F.MP4"), nullptr);
}

TEST(CardformWriter, ChainsEachFileContiguously)
{
    WrittenCard written;
    const uint32_t first = Cardform::GetDirFirstClusterLong(written.NormalFile(0).data());
    // Each of the first 1119 clusters points to the next, the 1120th ends the chain, and the rear
    // file starts on the cluster right after.
    for (uint32_t cluster = first; cluster < first + 1119; ++cluster)
        ASSERT_EQ(written.FatEntry(cluster), cluster + 1) << cluster;
    EXPECT_EQ(written.FatEntry(first + 1119), Cardform::FAT_END_OF_CHAIN);
    EXPECT_EQ(Cardform::GetDirFirstClusterLong(written.NormalFile(1).data()), first + 1120);
    EXPECT_EQ(written.FatEntry(0), 0x0FFFFFF8u);
    EXPECT_EQ(written.FatEntry(1), 0xFFFFFFFFu);
}

TEST(CardformWriter, WithoutARearCameraFrontFilesFollowEachOther)
{
    // Rear height 0: slot 1 holds the second front file, 1120 clusters after the first.
    WrittenCard written(0);
    EXPECT_EQ(LongName(written.NormalFile(1)), ".NORM90925-000001F.TMP|N000001FTMP");
    const uint32_t first = Cardform::GetDirFirstClusterLong(written.NormalFile(0).data());
    EXPECT_EQ(Cardform::GetDirFirstClusterLong(written.NormalFile(1).data()), first + 1120);
}

TEST(CardformWriter, FreeCountCoversTheClustersBehindTheLastFile)
{
    WrittenCard written;
    const Cardform& card = written.card;
    // Front and rear clusters per record are 1120 and 816, except 704 for a front parking file;
    // files start right after the parking event directory.
    const int filesClusters = card.mNormalRecords * (1120 + 816) + card.mEventRecords * (1120 + 816) +
                              card.mManualRecords * (1120 + 816) +
                              (card.mParkingNormalRecords + card.mParkingEventRecords) * (704 + 816);
    const int firstFileCluster = card.mParkingEventDirectoryStartCluster + card.mParkingEventDirectoryClusters;
    const uint32_t free = written.image.ReadLe32((2048 + 1) * 512 + 488);
    // Cluster numbers start at 2, so the clusters in use up to the last file's end are
    // firstFileCluster + filesClusters - 2; the rest are free.
    EXPECT_EQ(free, uint32_t(card.mDataTotalClusters - (firstFileCluster + filesClusters - 2)));
    // The first cluster behind the last file is free and the one before it ends a chain.
    EXPECT_EQ(written.FatEntry(firstFileCluster + filesClusters), 0u);
    EXPECT_EQ(written.FatEntry(firstFileCluster + filesClusters - 1), Cardform::FAT_END_OF_CHAIN);
}

TEST(CardformWriter, WritesAnUnbootablePartitionAtOneMiB)
{
    WrittenCard written;
    const std::vector<uint8_t> mbr = written.image.Read(0, 512);
    // MBR offsets: signature at 440, first partition entry at 446 with boot flag 0 and type 0x0C
    // at 450, start sector 2048 (1 MiB of 512-byte sectors) at 454, and 0x55 0xAA closing the
    // sector.
    EXPECT_EQ(written.image.ReadLe32(440), Cardform::DISK_SIGNATURE);
    EXPECT_EQ(mbr[446], 0x00);
    EXPECT_EQ(mbr[450], 0x0C);
    EXPECT_EQ(written.image.ReadLe32(454), 2048u);
    EXPECT_EQ(mbr[510], 0x55);
    EXPECT_EQ(mbr[511], 0xAA);
    const std::vector<uint8_t> boot = written.image.Read(2048 * 512, 512);
    // Sector 6 of the partition holds a copy of the boot sector; offset 71 is its volume label.
    EXPECT_EQ(boot, written.image.Read((2048 + 6) * 512, 512));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(boot.data()) + 71, 11), "DVR        ");
}

TEST(CardformWriter, KeepsTheDiskSignatureDeadfac2)
{
    struct Case {
        bool validMbr;
        uint32_t before;
        uint32_t after;
    };
    // A 0xDEADFAC2 signature is kept only on a sector that already ends in 0x55 0xAA; any other
    // value, or no valid MBR, becomes 0xDEADFACE.
    const Case cases[] = {{true, 0xDEADFAC2, 0xDEADFAC2}, {true, 0x12345678, 0xDEADFACE}, {false, 0xDEADFAC2, 0xDEADFACE}};
    for (const Case& c : cases) {
        CardImage image(CardImage::SMALLEST_CARD);
        image.WriteLe32(440, c.before);
        if (c.validMbr)
            image.Write(510, {0x55, 0xAA});
        Cardform card;
        ASSERT_EQ(card.Init2(image.Path().c_str(), 1080, 720, 30, 30), 0);
        ASSERT_EQ(card.MakeDisk(), 0);
        EXPECT_EQ(image.ReadLe32(440), c.after) << std::hex << c.before;
    }
}

TEST(CardformWriter, OnTheEmmcTheBootSectorIsSectorZero)
{
    WrittenCard written(1080, true);
    const std::vector<uint8_t> boot = written.image.Read(0, 512);
    // Without an MBR the boot sector starts the image: 0xEB opens it, offset 28 gives 2048 hidden
    // sectors and 32 the partition's total, and its copy is at sector 6.
    EXPECT_EQ(boot[0], 0xEB);
    EXPECT_EQ(written.image.ReadLe32(28), 2048u);
    EXPECT_EQ(written.image.ReadLe32(32), written.card.mPtTotalSectors);
    EXPECT_EQ(written.image.Read(6 * 512, 512), boot);
    // The root directory follows the 128 reserved sectors and both FATs, counted from sector 0.
    EXPECT_EQ(written.card.mRootDirectoryStartSector, 128 + 2 * written.card.mSectorsPerFat);
}

TEST(CardformWriter, ReportsFailureWhenTheCardIsGone)
{
    CardImage image(CardImage::SMALLEST_CARD);
    Cardform card;
    ASSERT_EQ(card.Init2(image.Path().c_str(), 1440, 1080, 27, 16), 0);
    // The image's path is removed after Init2 succeeds; MakeDisk must then return non-zero and log
    // only Write FAIL.
    unlink(image.Path().c_str());
    testing::internal::CaptureStdout();
    EXPECT_NE(card.MakeDisk(), 0);
    fflush(stdout);
    const std::string output = testsupport::CapturedStdout();
    EXPECT_NE(output.find("Write FAIL"), std::string::npos);
    EXPECT_EQ(output.find("Write OK"), std::string::npos);
}

} // namespace
