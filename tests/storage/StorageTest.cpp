// Presence tests, the card-detect node, the layout check through Cardform on a
// card that cardform wrote, and the card's wear limit.

#include "CardHelpers.h"

#include "dashrec/core/Pref.h"
#include "dashrec/core/Storage.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>

namespace {

using vk::Storage;

// 1440 gives "wqhd", 1080 gives "fhd", and any other height gives "hd".
const char* FrontSizeWord(int height)
{
    return height == 1440 ? "wqhd" : height == 1080 ? "fhd" : "hd";
}

// cardform as the launcher runs it for the sizes the preferences ask for; the
// alternative parking layout the recorder checks for is selected only among
// three options.
std::string LayOutForPreferences(const std::string& device)
{
    vk::Pref* pref = vk::Pref::Inst();
    // The second size is fixed at "fhd" and the frame rates come from the preferences. Output goes
    // to /tmp/cardform.txt so that a failing run can show it in the assertion.
    return media::Built("cardform/cardform") + " " + device + " " + FrontSizeWord(pref->GetFrontCameraResolutionHeight())
        + " fhd " + std::to_string(pref->GetFps()) + " " + std::to_string(pref->GetParkingFps()) + " sd sd mstar > /tmp/cardform.txt";
}

std::string CheckDeviceOutput(bool& result)
{
    ::testing::internal::CaptureStdout();
    // Captures what CheckDevice prints while it runs; the verdict comes back through `result`.
    result = Storage::Inst()->CheckDevice();
    return testsupport::CapturedStdout();
}

TEST(Storage, CardWrittenByCardformVerifiesWithThePreferencesSizes)
{
    // The recording target is chosen first, so the checks below look at the SD card.
    vk::Pref::Inst()->SetSdCardRecording();
    ASSERT_TRUE(media::Insert("sd", "/tmp/sd.img", 8192));
    ASSERT_EQ(media::Run(LayOutForPreferences("/dev/mmcblk1")), 0) << media::ReadFile("/tmp/cardform.txt");
    // Verify banners are framed by two lines of 55 '='.
    const std::string rule(55, '=');

    bool verified = false;
    std::string out = CheckDeviceOutput(verified);
    EXPECT_TRUE(verified);
    EXPECT_NE(out.find(rule + "\n               Verify OK, FileSystem:0C\n" + rule + "\n"), std::string::npos) << out;
    EXPECT_FALSE(Storage::Inst()->IsInvalidFileSystem());
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(Storage::Inst()->IsLifeTimeOut());
    out = testsupport::CapturedStdout();
    // A freshly written card has no cycles counted yet.
    EXPECT_NE(out.find("CurrentCycles=0, MaxLifeCycles="), std::string::npos) << out;
    EXPECT_NE(out.find("Blocks=16777216"), std::string::npos) << "the checked card's size is kept";

    // A smaller front picture needs other file sizes: the card must be formatted again.
    vk::Pref::Inst()->SetVideoSize(vk::RECORDING::VIDEO_SIZE::HD);
    out = CheckDeviceOutput(verified);
    EXPECT_FALSE(verified);
    EXPECT_NE(out.find(rule + "\n              Verify FAIL, FileSystem:0C\n" + rule + "\n"), std::string::npos) << out;
}

TEST(Storage, TheEmmcPartitionVerifiesWithItsOwnLayout)
{
    vk::Pref::Inst()->SetInternalStorageRecording();
    ASSERT_TRUE(media::Insert("emmc", "/tmp/emmc.img", 8192));
    EXPECT_TRUE(Storage::Inst()->DoesDeviceExist());
    // One option "emmc": the eMMC layout with the alternative parking layout.
    ASSERT_EQ(media::Run(media::Built("cardform/cardform") + " /dev/mmcblk0p1 wqhd fhd 30 30 emmc > /tmp/cardform.txt"), 0);
    bool verified = false;
    std::string out = CheckDeviceOutput(verified);
    EXPECT_TRUE(verified) << out;
    EXPECT_TRUE(Storage::Inst()->IsInvalidFileSystem()) << "the eMMC records";
    EXPECT_FALSE(Storage::Inst()->IsLifeTimeOut());
}

TEST(Storage, MediaArePresentOnlyAsBlockDevices)
{
    Storage* storage = Storage::Inst();
    vk::Pref::Inst()->SetSdCardRecording();
    // Nothing has been inserted yet, so every presence check is false, and the card is neither
    // verified nor writable.
    EXPECT_FALSE(storage->IsSdCardInserted());
    EXPECT_FALSE(storage->DoesDeviceExist());
    bool verified = true;
    CheckDeviceOutput(verified);
    EXPECT_FALSE(verified) << "no card";
    EXPECT_TRUE(storage->IsInvalidFileSystem());
    EXPECT_FALSE(storage->IsWritable());

    ASSERT_TRUE(media::Insert("sd", "/tmp/sd.img", 600));
    ASSERT_TRUE(media::Insert("usb", "/tmp/usb.img", 600));
    EXPECT_TRUE(storage->IsSdCardInserted());
    EXPECT_TRUE(storage->DoesDeviceExist());
    EXPECT_TRUE(storage->IsUsbMemoryInserted());
    EXPECT_TRUE(storage->IsWritable());

    // Detaching the USB image must clear its presence at once.
    ASSERT_EQ(media::Card("detach usb"), 0);
    EXPECT_FALSE(storage->IsUsbMemoryInserted());

    vk::Pref::Inst()->SetInternalStorageRecording();
    // With internal recording selected, the checked partition becomes the eMMC one, which this
    // test never inserts.
    EXPECT_EQ(storage->CurrentPartition(), "/dev/mmcblk0p1");
    EXPECT_FALSE(storage->DoesDeviceExist()) << "no eMMC partition";
    EXPECT_TRUE(storage->IsInvalidFileSystem()) << "the eMMC records";
    EXPECT_FALSE(storage->IsLifeTimeOut());
}

TEST(Storage, CardDetectNode)
{
    Storage* storage = Storage::Inst();
    ::testing::internal::CaptureStdout();
    // Without the detect node, the check returns false and reports the missing path.
    EXPECT_FALSE(storage->IsSdCardDetected());
    EXPECT_NE(testsupport::CapturedStdout().find("/sys/sdcard0/detect not exists\r\n"), std::string::npos);

    mkdir("/sys/sdcard0", 0755);
    // The node is rewritten for each value; only "1\n" counts as detected, while "0\n" and "x"
    // both read as absent.
    for (const auto& [text, detected] : { std::pair { "1\n", true }, { "0\n", false }, { "x", false } }) {
        FILE* node = std::fopen("/sys/sdcard0/detect", "w");
        std::fputs(text, node);
        std::fclose(node);
        EXPECT_EQ(storage->IsSdCardDetected(), detected) << text;
    }
}

TEST(Storage, LifeTimeTable)
{
    // Each row gives normal records, card blocks, cycles so far, whether the limit is passed, and
    // a piece of the printed line. 29 records or 14999999 blocks are reported as too small and
    // never count as over, even at 100000 cycles.
    const struct {
        int records;
        int64_t blocks;
        int cycles;
        bool over;
        const char* line;
    } cases[] = {
        { 600, 15523840, 175, false, "CurrentCycles=175, MaxLifeCycles=175, LifeTime=1750, NormalRecords=600, Blocks=15523840" },
        { 600, 15523840, 176, true, "MaxLifeCycles=175" },
        { 29, 15523840, 100000, false, "Too small NormalRecords=29" },
        { 30, 14999999, 100000, false, "Too small Blocks=14999999" },
        { 1000, 27500000, 210, false, "MaxLifeCycles=210, LifeTime=3500" },
        { 1000, 54999999, 211, true, "MaxLifeCycles=210" },
        { 1000, 55000000, 420, false, "MaxLifeCycles=420" },
        { 1000, 110000000, 841, true, "MaxLifeCycles=840" },
        { 1000, 219999999, 840, false, "MaxLifeCycles=840" },
        { 1000, 220000000, 1680, false, "MaxLifeCycles=1680, LifeTime=28000" },
    };
    // The limit grows with card size: 175 at 15523840 blocks, 210 at 27500000 and 54999999, 420 at
    // 55000000, and 840 at 110000000 and 219999999. Reaching the limit is not over, but one more
    // cycle is. The LifeTime values shown agree with MaxLifeCycles * NormalRecords / 60, for
    // example 175 * 600 / 60 = 1750.
    for (const auto& c : cases) {
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(Storage::IsLifeTimeOut(c.records, c.blocks, c.cycles), c.over) << c.line;
        std::string out = testsupport::CapturedStdout();
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
    }
}

} // namespace
