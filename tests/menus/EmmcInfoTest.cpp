// The eMMC report read from a sysfs folder and a device node laid out in the
// sandbox: the node is a sparse image file of the size under test.

#include "dashrec/menus/EmmcInfo.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using testsupport::WriteFile;

// The device node the size reader opens. MakeDevice creates it as a regular file, and TearDown
// deletes it again.
const char* const DEVICE = "/dev/mmcblk0";

// Writes the name and life_time files under EmmcInfo::_path, creating the folder first. A failed
// mkdir ends only this helper, not the calling test.
void LayOutSysfs(const std::string& name, const std::string& lifeTime)
{
    ASSERT_EQ(0, system(("mkdir -p '" + vk::EmmcInfo::_path + "'").c_str()));
    WriteFile(vk::EmmcInfo::_path + "name", name);
    WriteFile(vk::EmmcInfo::_path + "life_time", lifeTime);
}

// Creates the node empty, then extends it to sectors * 512 bytes. The file stays sparse, so a case
// of 0x80000000 sectors (1 TiB) uses no real disk space.
void MakeDevice(uint64_t sectors)
{
    std::ofstream(DEVICE).close();
    ASSERT_EQ(0, truncate(DEVICE, static_cast<off_t>(sectors * 512)));
}

class EmmcInfoTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Removes the sysfs tree and the device node so that each test starts with nothing laid
        // out. The exit status is ignored because either may already be gone.
        system(("rm -rf /sys/class/mmc_host " + std::string(DEVICE)).c_str());
    }
};

TEST_F(EmmcInfoTest, NothingThereGivesPlaceholders)
{
    vk::EmmcInfo info;
    EXPECT_STREQ("N/A", info.Size());
    EXPECT_STREQ("N/A", info.LifeTime());
    EXPECT_EQ(0u, info.LifeTimeDecimal());
    EXPECT_FALSE(info.IsLifeTimeOver());
}

TEST_F(EmmcInfoTest, WearIsTheFirstValueOfTheFile)
{
    struct Case {
        const char* file;
        const char* text;
        bool over;
    };
    // Only the first hex value counts: "0x09 0x01" reads as 9 and "0x0b 0x0b" as 11. The limit
    // lies between 9 (not over) and 10 (over). Text that cannot be parsed reads as 0.
    const Case cases[] = {
        {"0x0a 0x01\n", "10", true},
        {"0x09 0x01\n", "9", false},
        {"0x0b 0x0b\n", "11", true},
        {"0x01\n", "1", false},
        {"garbage\n", "0", false},
    };
    for (const Case& c : cases) {
        // Each case rewrites the files and builds a fresh reader, so no value carries over from
        // the case before.
        LayOutSysfs("8GTF4R", c.file);
        vk::EmmcInfo info;
        EXPECT_STREQ(c.text, info.LifeTime()) << c.file;
        EXPECT_EQ(c.over, info.IsLifeTimeOver()) << c.file;
    }
}

TEST_F(EmmcInfoTest, SizeIsWholeGibWithinPlausibleBounds)
{
    struct Case {
        uint64_t sectors;
        const char* size;
    };
    // The accepted range is 0xEC000 to 0x80000000 sectors, and one sector outside either end gives
    // "ERR". Sizes are whole GiB, rounded down: 7634944 * 512 = 3,909,091,328 bytes, which is
    // about 3.64 GiB and shows as "3GB". 0xEC000 sectors is about 0.46 GiB and shows as "0GB".
    const Case cases[] = {
        {0xEC000 - 1, "ERR"},
        {0xEC000, "0GB"},
        {7634944, "3GB"},
        {0x80000000, "1024GB"},
        {0x80000001, "ERR"},
    };
    for (const Case& c : cases) {
        MakeDevice(c.sectors);
        EXPECT_STREQ(c.size, vk::EmmcInfo().Size()) << c.sectors;
    }
}

TEST_F(EmmcInfoTest, OverlongNameStaysInsideTheReader)
{
    // A 200-character name; Print must cope with it, and the life time read alongside must stay
    // intact.
    LayOutSysfs(std::string(200, 'N'), "0x02\n");
    vk::EmmcInfo info;
    info.Print();
    EXPECT_STREQ("2", info.LifeTime());
}

} // namespace
