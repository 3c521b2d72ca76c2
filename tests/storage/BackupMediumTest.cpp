// Backup media on loop-device images: measuring, the FAT test, and formatting
// with the real cardform and mkfs.vfat, judged by fsck.fat.

#include "CardHelpers.h"

#include "dashrec/core/SdCard.h"
#include "dashrec/core/UsbMemory.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <sys/stat.h>
#include <thread>

namespace {

using vk::SdCard;
using vk::UsbMemory;

// The sandbox's shim log; the format test looks in it for the partprobe command, so
// DASHREC_HOST_DIR must be set.
std::string ShimLog()
{
    return std::string(std::getenv("DASHREC_HOST_DIR")) + "/shims.log";
}

class BackupMedia : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The layout tool is found on PATH, as on the board.
        std::string path = media::Built("cardform") + ":" + std::getenv("PATH");
        // The built cardform's folder goes ahead of the rest of PATH, so every Format in these
        // tests runs this build's layout tool.
        setenv("PATH", path.c_str(), 1);
    }

    // A program of the given name, first on PATH, that prints `text` and exits with `status`.
    void ReplaceProgram(const std::string& name, const std::string& text, int status)
    {
        mkdir("/tmp/fake", 0755);
        FILE* script = std::fopen(("/tmp/fake/" + name).c_str(), "w");
        std::fprintf(script, "#!/bin/sh\necho '%s'\nexit %d\n", text.c_str(), status);
        std::fclose(script);
        chmod(("/tmp/fake/" + name).c_str(), 0755);
        // /tmp/fake goes ahead of the cardform folder set in SetUp, so the script shadows the real
        // tool for the rest of the test; a second call for the same name rewrites the same script.
        setenv("PATH", (std::string("/tmp/fake:") + std::getenv("PATH")).c_str(), 1);
    }
};

TEST_F(BackupMedia, SizesAndTheFatTest)
{
    // A 300 MiB stick counts as present but reports a total of 0, while 472 and 7580 MiB sticks
    // report their size in MiB.
    const struct {
        int mib;
        int total;
    } sizes[] = { { 300, 0 }, { 472, 472 }, { 7580, 7580 } };
    UsbMemory* stick = UsbMemory::Inst();
    EXPECT_EQ(stick->IsIn(), 0);
    EXPECT_EQ(stick->TotalSpace(), 0);
    EXPECT_FALSE(stick->IsFat());
    for (const auto& s : sizes) {
        ASSERT_TRUE(media::Insert("usb", "/tmp/usb.img", s.mib));
        EXPECT_EQ(stick->IsIn(), 1);
        EXPECT_EQ(stick->TotalSpace(), s.total) << s.mib;
        EXPECT_FALSE(stick->IsFat()) << "a blank stick";
        // Each size gets a fresh blank image, detached before the next, so no stick is left in
        // once the loop ends.
        ASSERT_EQ(media::Card("detach usb"), 0);
    }
    // These two values are checked with no medium in.
    EXPECT_EQ(stick->MarginSpace(), 100);
    EXPECT_EQ(SdCard::Inst()->RecommandedTotalSpace(), 8192);
}

TEST_F(BackupMedia, FormatLaysOutAndMakesAFileSystemThatFsckAccepts)
{
    ASSERT_TRUE(media::Insert("sd", "/tmp/sd.img", 600));
    SdCard* card = SdCard::Inst();
    EXPECT_TRUE(card->IsFormatNeeded());

    // The format runs on its own thread so the test can see the medium held while it works; the
    // 500 ms wait lets the format begin first.
    std::future<bool> formatted = std::async(std::launch::async, [card] { return card->Format(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(card->IsIn(), -1) << "a format holds the medium";
    ASSERT_TRUE(formatted.get());
    EXPECT_FALSE(card->IsFormatNeeded());
    EXPECT_TRUE(card->IsFat());
    EXPECT_NE(media::ReadFile(ShimLog()).find("partprobe /dev/mmcblk1\n"), std::string::npos);
    // fsck.fat -n only checks; its output is saved to the file so a failure shows it.
    EXPECT_EQ(media::Run("fsck.fat -n /dev/mmcblk1p1 > /tmp/fsck.txt 2>&1"), 0) << media::ReadFile("/tmp/fsck.txt");
    // The partition's label must contain BACKUP.
    EXPECT_EQ(media::Run("MTOOLS_SKIP_CHECK=1 mlabel -s -i /dev/mmcblk1p1 | grep -q BACKUP"), 0);

    card->Mount();
    card->MakeDirectories();
    for (const char* folder : { "NORMAL", "EVENT", "MANUAL", "PARKING" }) {
        struct stat info {};
        EXPECT_EQ(stat((std::string("/tmp/sd/") + folder).c_str(), &info), 0) << folder;
    }
    EXPECT_GT(card->FreeSpace(), 500);
    card->Unmount();
    // Read from the device itself after the unmount, so the folders were written through and are
    // not only in the mounted view.
    EXPECT_EQ(media::Run("MTOOLS_SKIP_CHECK=1 mdir -i /dev/mmcblk1p1 ::/PARKING > /dev/null"), 0)
        << "the folders reached the card";
}

TEST_F(BackupMedia, AFailingStepFailsTheFormat)
{
    UsbMemory* stick = UsbMemory::Inst();
    ::testing::internal::CaptureStdout();
    // With no stick the layout step fails, and the captured output shows no later step was
    // started.
    EXPECT_FALSE(stick->Format()) << "no stick: the layout tool fails";
    std::string out = testsupport::CapturedStdout();
    EXPECT_EQ(out.find("partprobe starts"), std::string::npos) << "nothing after a failed layout";

    ASSERT_TRUE(media::Insert("usb", "/tmp/usb.img", 600));
    // The fake cardform exits 0 yet prints no "Write OK", so its exit status alone does not make
    // the layout succeed.
    ReplaceProgram("cardform", "Cardform::ForceFlush() OK", 0);
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(stick->Format()) << "no \"Write OK\" after the flush line";
    out = testsupport::CapturedStdout();
    // The tool's captured text is logged after a "}".
    EXPECT_NE(out.find("}Cardform::ForceFlush() OK"), std::string::npos) << "the captured text is logged";

    ReplaceProgram("cardform", "Cardform::ForceFlush() OK\nWrite OK", 0);
    // The layout now passes and mkfs.vfat exits 1, so this format fails at the file-system step
    // for /dev/sda1.
    ReplaceProgram("mkfs.vfat", "mkfs.fat: unable to open /dev/sda1", 1);
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(stick->Format());
    out = testsupport::CapturedStdout();
    EXPECT_NE(out.find("[UsbMemory]format /dev/sda1 failure"), std::string::npos) << out;
}

} // namespace
