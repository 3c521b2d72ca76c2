/*
 * Checks the singleton EEPROM driver against chips that the chips helpers provide. Init probes
 * /dev/i2c-2 and logs which chip answered. Read and Write move up to 2048 bytes, and larger
 * requests are refused before the chip is touched. Four refusals in a row are absorbed by
 * retrying, and a fifth ends the transfer. Each parameterized test runs once per ChipCase: SetUp
 * installs a board line naming that chip, and the test calls Init, directly or through ProbeLog,
 * before any Read or Write. Two further tests cover a board with no EEPROM and a board with no
 * bus.
 */
#include "ChipFiles.h"

#include "dashrec/devices/Eeprom.h"
#include "tests/support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using testing::HasSubstr;

vk::Eeprom* Eeprom()
{
    return vk::Singleton<vk::Eeprom>::Inst();
}

// A pattern that tells every byte's address apart within 2048 bytes.
std::vector<unsigned char> Pattern(size_t size)
{
    // Example: address 0 holds 0, and address 256 holds 1792 + 1 = 1793, which wraps to 1, so a
    // read that lands 256 bytes off shows up as a mismatch.
    std::vector<unsigned char> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<unsigned char>(i * 7 + i / 256);
    return bytes;
}

std::string ProbeLog()
{
    testing::internal::CaptureStdout();
    Eeprom()->Init();
    return testsupport::CapturedStdout();
}

// model names the chip in the board line and keys the chips helpers, and size is its memory in
// bytes. detected is the line Init must log, and descriptors is how many bus-open lines the probe
// must print.
struct ChipCase {
    const char* model;
    size_t size;
    const char* detected;
    int descriptors;
};

void PrintTo(const ChipCase& c, std::ostream* out)
{
    *out << c.model;
}

class EepromChipTest : public testing::TestWithParam<ChipCase> {
protected:
    void SetUp() override { chips::UseBoard(std::string("/dev/i2c-2 ") + GetParam().model + "\n"); }
};

TEST_P(EepromChipTest, ProbeFindsTheChipAndOpensItsDescriptors)
{
    std::string log = ProbeLog();
    EXPECT_THAT(log, HasSubstr(GetParam().detected));
    size_t opened = 0;
    // The first search needs the full bus path. Each later one matches any "Device Bus" line after
    // the previous hit, so every opened descriptor is counted.
    for (size_t at = log.find("Device Bus = /dev/i2c-2"); at != std::string::npos; at = log.find("Device Bus", at + 1))
        ++opened;
    EXPECT_EQ(size_t(GetParam().descriptors), opened);
}

TEST_P(EepromChipTest, ReadsWholeBlocksAndTheRestOfTheLast)
{
    std::vector<unsigned char> memory = Pattern(GetParam().size);
    chips::SetBytes(GetParam().model, memory);
    ASSERT_TRUE(Eeprom()->Init());
    // The lengths mix even sizes with ones that stop partway (300, 1), and 2048 is the largest
    // length accepted.
    for (int len : { 512, 300, 2048, 1 }) {
        // Prefilling with 0xAA lets the check below catch any byte written past len.
        std::vector<unsigned char> buf(2048, 0xAA);
        ASSERT_TRUE(Eeprom()->Read(buf.data(), len)) << len;
        EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + len, memory.begin())) << len;
        if (len < 2048) {
            EXPECT_EQ(0xAA, buf[len]) << "no byte beyond the length: " << len;
        }
    }
}

TEST_P(EepromChipTest, WritesLandAtTheirAddressesAndLeaveTheRest)
{
    ASSERT_TRUE(Eeprom()->Init());
    std::vector<unsigned char> data = Pattern(2048);
    ASSERT_TRUE(Eeprom()->Write(data.data(), 512));
    // Bytes returns the chip's whole memory, with unwritten bytes reading 0xFF.
    std::vector<unsigned char> memory = chips::Bytes(GetParam().model);
    ASSERT_EQ(GetParam().size, memory.size());
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 512, memory.begin()));
    EXPECT_EQ(0xFF, memory[512]) << "blank behind the written bytes";

    EXPECT_TRUE(Eeprom()->Write(data.data(), 2048));
    std::vector<unsigned char> back(2048);
    ASSERT_TRUE(Eeprom()->Read(back.data(), 2048));
    EXPECT_EQ(data, back);
}

TEST_P(EepromChipTest, RefusesTransfersAboveTwoKilobytes)
{
    ASSERT_TRUE(Eeprom()->Init());
    std::vector<unsigned char> buf(4096);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Eeprom()->Read(buf.data(), 2049));
    EXPECT_FALSE(Eeprom()->Write(buf.data(), 2049 + 15));
    EXPECT_THAT(testsupport::CapturedStdout(), HasSubstr("Read Error...Size too big. data_size = 2049 / 2048"));
    EXPECT_TRUE(chips::Bytes(GetParam().model).empty()) << "nothing reached the chip";
}

TEST_P(EepromChipTest, TransientNaksAreAbsorbedAndFiveFailuresAreNot)
{
    ASSERT_TRUE(Eeprom()->Init());
    std::vector<unsigned char> data = Pattern(256);
    // With four refusals armed, the write still succeeds. The count is armed again before the
    // read, since the write used it up.
    chips::Refuse(GetParam().model, 4);
    EXPECT_TRUE(Eeprom()->Write(data.data(), 256));
    chips::Refuse(GetParam().model, 4);
    std::vector<unsigned char> back(256);
    EXPECT_TRUE(Eeprom()->Read(back.data(), 256));
    EXPECT_EQ(data, back);

    chips::Refuse(GetParam().model, 5);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Eeprom()->Read(back.data(), 256));
    EXPECT_THAT(testsupport::CapturedStdout(), HasSubstr("Read Error...Retry=5"));
}

INSTANTIATE_TEST_SUITE_P(Chips, EepromChipTest,
    testing::Values(ChipCase { "24lc16", 2048, "[Eeprom] 24LC16 detected.", 8 },
        ChipCase { "at24cs32", 4096, "[Eeprom] AT24CS32 detected.", 1 }),
    [](const testing::TestParamInfo<ChipCase>& info) { return std::string("chip_") + info.param.model; });

TEST(EepromAbsent, SilentChipIsTakenForAnAt24cs32WhoseReadsFail)
{
    // With no EEPROM on the bus, the probe still settles on the AT24CS32 driver, so the failure
    // shows only at the first read, after five tries.
    chips::UseBoard("/dev/i2c-2 isl1208\n");
    EXPECT_THAT(ProbeLog(), HasSubstr("[Eeprom] AT24CS32 detected."));
    std::vector<unsigned char> buf(512);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Eeprom()->Read(buf.data(), 512));
    EXPECT_THAT(testsupport::CapturedStdout(), HasSubstr("Eeprom_at24cs32 Read Error...Retry=5"));
}

TEST(EepromAbsent, WithoutTheBusNothingIsTried)
{
    // With no bus described, the open fails at probe time, and both transfers report failure
    // afterwards.
    chips::UseBoard("");
    std::string log = ProbeLog();
    EXPECT_THAT(log, HasSubstr("[Eeprom] /dev/i2c-2 can't be opened"));
    std::vector<unsigned char> buf(512);
    EXPECT_FALSE(Eeprom()->Read(buf.data(), 512));
    EXPECT_FALSE(Eeprom()->Write(buf.data(), 512));
}

} // namespace
