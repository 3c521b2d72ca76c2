// The verifier on a card written by the writer: the same arguments pass,
// others fail; a card in use passes; damage that matters is found.

#include "cardform/Cardform.h"
#include "tests/cardform/CardImage.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The four Init2 arguments plus whether SetMstarPark is called before Init2.
struct Settings {
    int front;
    int rear;
    int fps;
    int parkingFps;
    bool mstar;
};
// The settings the fixture's card is written with; Verify uses them unless given others.
constexpr Settings WRITTEN = {1440, 1080, 27, 16, false};
// Large enough for files of every record type.
constexpr uint64_t CARD_SECTORS = 16777216;

class CardformVerifier : public ::testing::Test {
protected:
    // Each test gets a fresh image of CARD_SECTORS 512-byte sectors (8 GiB), written in SetUp.
    CardImage _image{CARD_SECTORS};
    Cardform _written;

    void SetUp() override
    {
        ASSERT_EQ(_written.Init2(_image.Path().c_str(), WRITTEN.front, WRITTEN.rear, WRITTEN.fps, WRITTEN.parkingFps),
                  0);
        ASSERT_EQ(_written.MakeDisk(), 0);
    }

    // Verifies with the given settings; the output lands in `output`.
    bool Verify(const Settings& settings = WRITTEN, std::string* output = nullptr)
    {
        // A fresh Cardform reads the card, so nothing the writer computed carries over; VerifyDisk
        // runs only if Init2 returned 0, and stdout is flushed so buffered lines reach the
        // capture.
        Cardform card;
        if (settings.mstar)
            card.SetMstarPark();
        testing::internal::CaptureStdout();
        const bool initialised =
            card.Init2(_image.Path().c_str(), settings.front, settings.rear, settings.fps, settings.parkingFps) == 0;
        const bool verified = initialised && card.VerifyDisk();
        fflush(stdout);
        const std::string text = testsupport::CapturedStdout();
        if (output != nullptr)
            *output = text;
        return verified;
    }

    uint64_t NormalFileOffset(int index) const
    {
        // Each recording file takes 96 bytes, two long-name entries and the short entry, after the
        // directory's first two 32-byte entries.
        return uint64_t(_written.mNormalDirectoryStartSector) * 512 + 64 + 96 * index;
    }

    void Rename(int index, const char* longName, uint8_t attribute)
    {
        // Keeps the short name and rewrites only the long name and the attribute of that file.
        std::vector<uint8_t> file = _image.Read(NormalFileOffset(index), 96);
        char shortName[12];
        char oldName[27];
        Cardform::GetDirFileNameLong(file.data(), shortName, oldName);
        Cardform::SetDirFileNameLong(file.data(), shortName, longName);
        Cardform::SetDirFileAttributeLong(file.data(), attribute);
        _image.Write(NormalFileOffset(index), file);
    }

    uint64_t FatOffset(int copy, uint32_t cluster) const
    {
        // FAT copy 1 follows copy 0 by mSectorsPerFat sectors, both 128 sectors past FIRST_SECTOR,
        // with 4 bytes an entry.
        return (uint64_t(_written.FIRST_SECTOR) + 128 + copy * uint64_t(_written.mSectorsPerFat)) * 512 + 4 * cluster;
    }
};

TEST_F(CardformVerifier, PassesWithTheArgumentsItWasWrittenWith)
{
    std::string output;
    EXPECT_TRUE(Verify(WRITTEN, &output));
    EXPECT_NE(output.find("VerifyRecordDirectory_NORM nFiles = "), std::string::npos);
    EXPECT_NE(output.find("VerifyFAT OK."), std::string::npos);
}

TEST_F(CardformVerifier, FailsWithOtherArguments)
{
    // Each entry differs from WRITTEN in one setting only: fps, front, rear, parking fps (twice),
    // or the mstar flag.
    const Settings others[] = {
        {1440, 1080, 30, 16, false}, {1296, 1080, 27, 16, false}, {1440, 720, 27, 16, false},
        {1440, 1080, 27, 0, false},  {1440, 1080, 27, 16, true},  {1440, 1080, 27, 22, false},
    };
    for (const Settings& settings : others)
        EXPECT_FALSE(Verify(settings)) << settings.front << " " << settings.rear << " " << settings.fps << " "
                                       << settings.parkingFps << " " << settings.mstar;
}

TEST_F(CardformVerifier, AcceptsARecordingTheRecorderClaimed)
{
    // The first front and rear slots get MP4 names and attribute 0x20, as a recording in use has.
    Rename(0, "NORM260101-120000F.MP4", 0x20);
    Rename(1, "NORM260101-120000R.MP4", 0x20);
    EXPECT_TRUE(Verify());
}

struct NameCase {
    const char* name;
    uint8_t attribute;
    const char* complaint;
};

TEST_F(CardformVerifier, RefusesFilesNamedOrHiddenWrongly)
{
    // Each case spoils slot 0 one way: an MP4 left hidden, a TMP name made visible, a name too
    // short, another folder's prefix, another extension, hidden without the archive bit; each
    // rename overwrites the previous case's.
    const NameCase cases[] = {
        {"NORM260101-120000F.MP4", 0x22, "VerifyRecordDirectory error. .NORM_0_filename=NORM260101-120000F.MP4"},
        {".NORM90925-000000F.TMP", 0x20, "VerifyRecordDirectory error. NORM_0_filename=.NORM90925-000000F.TMP"},
        {"NORM1F.MP4", 0x20, "VerifyRecordDirectory error. NORM_0_filename=NORM1F.MP4, len=10"},
        {"EVEN260101-120000F.MP4", 0x20, "VerifyRecordDirectory error. NORM_0_filename=EVEN260101-120000F.MP4"},
        {"NORM260101-120000F.AVI", 0x20, "VerifyRecordDirectory error. .NORM_0_filename=NORM260101-120000F.AVI"},
        {"NORM260101-120000F.MP4", 0x02, "VerifyRecordDirectory error. NORM_0_attr=0x02"},
    };
    for (const NameCase& c : cases) {
        Rename(0, c.name, c.attribute);
        std::string output;
        EXPECT_FALSE(Verify(WRITTEN, &output)) << c.name;
        EXPECT_NE(output.find(c.complaint), std::string::npos) << c.name << "\n" << output;
    }
}

TEST_F(CardformVerifier, RefusesAFrontFileOfTheRearSize)
{
    // The front slot takes the rear's name, so its size 1120 * 65536 = 73400320 meets the rear's
    // expected 816 * 65536 = 53477376.
    Rename(0, ".NORM90925-000000R.TMP", 0x22);
    std::string output;
    EXPECT_FALSE(Verify(WRITTEN, &output));
    EXPECT_NE(output.find("NORM_0R_filesize=73400320/53477376"), std::string::npos) << output;
}

TEST_F(CardformVerifier, FindsAChangedFatEntryInsideAChain)
{
    const uint32_t first = Cardform::GetDirFirstClusterLong(_image.Read(NormalFileOffset(0), 96).data());
    for (int copy = 0; copy < 2; ++copy) {
        // Entry first + 5 should point to first + 6; zeroed in one copy it must be reported with
        // that copy's number, and it is put back before the next copy so each pass breaks exactly
        // one copy.
        _image.WriteLe32(FatOffset(copy, first + 5), 0);
        std::string output;
        EXPECT_FALSE(Verify(WRITTEN, &output));
        const std::string complaint = "VerifyFAT" + std::to_string(copy) + "...i=" + std::to_string(first + 5) +
                                      ", wf=0x" + [&] {
                                          char hex[9];
                                          snprintf(hex, sizeof(hex), "%08x", first + 6);
                                          return std::string(hex);
                                      }() + ", rf=0x00000000";
        EXPECT_NE(output.find(complaint), std::string::npos) << output;
        _image.WriteLe32(FatOffset(copy, first + 5), first + 6);
    }
    EXPECT_TRUE(Verify());
}

TEST_F(CardformVerifier, IgnoresTheFreeSpaceAndTheRootDirectory)
{
    // The free-cluster count of the FSInfo sector, one sector after the boot sector at 2048.
    const uint32_t free = _image.ReadLe32((2048 + 1) * 512 + 488);
    // Data clusters are numbered from 2, so total + 2 - free is the first cluster behind the last
    // file, e.g. 1000 clusters with 300 free gives 702.
    const uint32_t behindLastFile = uint32_t(_written.mDataTotalClusters) + 2 - free;
    // Only copy 0 is marked, and an entry is added as the seventh 32-byte slot of the root
    // directory; the verifier must look at neither.
    _image.WriteLe32(FatOffset(0, behindLastFile), Cardform::FAT_END_OF_CHAIN);
    std::vector<uint8_t> extra(32, 0);
    memcpy(extra.data(), "EXTRA   TXT", 11);
    extra[11] = 0x20;
    _image.Write(uint64_t(_written.mRootDirectoryStartSector) * 512 + 32 * 6, extra);
    EXPECT_TRUE(Verify());
}

TEST_F(CardformVerifier, ChecksTheMbr)
{
    // The disk signature at offset 440 passes as 0xDEADFAC2 and fails as 0x01020304, printed in
    // decimal as 16909060.
    _image.WriteLe32(440, 0xDEADFAC2);
    EXPECT_TRUE(Verify());
    _image.WriteLe32(440, 0x01020304);
    std::string output;
    EXPECT_FALSE(Verify(WRITTEN, &output));
    EXPECT_NE(output.find("VerifyMBR()...Error: Disk serial number 16909060."), std::string::npos);
    // The signature is restored first so only the active flag 0x80 in the first partition entry is
    // at fault.
    _image.WriteLe32(440, 0xDEADFACE);
    _image.Write(446, {0x80});
    EXPECT_FALSE(Verify(WRITTEN, &output));
    EXPECT_NE(output.find("ChkPT() error... ACTIVE_PARTITION_FLAG = 0x80"), std::string::npos);
}

TEST_F(CardformVerifier, ChecksTheBootSectorGeometry)
{
    // Offset 36 of the boot sector is the FAT32 sectors-per-FAT field; 128 more no longer matches
    // the layout the settings give.
    _image.WriteLe32(2048 * 512 + 36, uint32_t(_written.mSectorsPerFat) + 128);
    std::string output;
    EXPECT_FALSE(Verify(WRITTEN, &output));
    EXPECT_NE(output.find("VerifyFATBS()...Error: sector per fat."), std::string::npos);
}

TEST(CardformVerifierEmmc, PassesWithoutAnMbr)
{
    CardImage image(CardImage::SMALLEST_CARD);
    // Two fresh Cardform objects on one image, both as eMMC with SetMstarPark: pass 0 writes it,
    // pass 1 verifies it.
    for (int pass = 0; pass < 2; ++pass) {
        Cardform card;
        card.SetEmmc();
        card.SetMstarPark();
        ASSERT_EQ(card.Init2(image.Path().c_str(), 1440, 1080, 27, 16), 0);
        if (pass == 0)
            ASSERT_EQ(card.MakeDisk(), 0);
        else
            EXPECT_TRUE(card.VerifyDisk());
    }
}

} // namespace
