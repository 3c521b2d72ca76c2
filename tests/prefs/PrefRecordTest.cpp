/*
 * Pins down the binary record the preferences keep on the EEPROM and how loading treats it. A
 * saved record is 204 bytes: fields from offset 0, and a CRC-32 of bytes 0 to 199 in the word at
 * 200. It is followed by zero padding to 256 and a calibration area from 256 that Save and
 * LoadDefault leave alone. Loading falls back to the defaults and saves them when the version
 * differs, the CRC fails or the chip cannot be read. A sealed record with out-of-range fields is
 * repaired field by field and saved again. Word and SetWord handle the 32-bit fields in host byte
 * order.
 */
#include "PrefFixture.h"

#include <algorithm>
#include <cstring>
#include <gmock/gmock.h>
#include <utility>

namespace {

using namespace vk;
using testing::HasSubstr;
using testing::Not;

int32_t Word(const std::vector<unsigned char>& bytes, size_t offset)
{
    int32_t word = 0;
    std::memcpy(&word, bytes.data() + offset, sizeof(word));
    return word;
}

void SetWord(std::vector<unsigned char>& bytes, size_t offset, int32_t word)
{
    std::memcpy(bytes.data() + offset, &word, sizeof(word));
}

// Recomputes the CRC: the record is intact, whatever it holds.
void Reseal(std::vector<unsigned char>& bytes)
{
    SetWord(bytes, 200, int32_t(Pref::CalcCRC32(bytes.data(), 200)));
}

bool SealedRecord(const std::vector<unsigned char>& bytes)
{
    return uint32_t(Word(bytes, 200)) == Pref::CalcCRC32(bytes.data(), 200);
}

// The chip's bytes in memory: a record's guard checked over every byte
// without some two hundred starts through the chip's stand-in, which took
// minutes in the sanitized build.
class MemoryStore : public PrefStore {
public:
    // The store owns the vector. Read and Write copy from and to its start, so len must not exceed
    // its size.
    explicit MemoryStore(std::vector<unsigned char> bytes)
        : bytes(std::move(bytes))
    {
    }

    // Reporting success at once sends loading straight to Read.
    bool Init() override { return true; }

    bool Read(unsigned char* buf, int len) override
    {
        std::copy_n(bytes.begin(), len, buf);
        return true;
    }

    bool Write(unsigned char* buf, int len) override
    {
        std::copy_n(buf, len, bytes.begin());
        return true;
    }

    std::vector<unsigned char> bytes;
};

TEST(PrefCrc, IsTheCrc32OfIeee8023)
{
    // This is the well-known CRC-32 check value for "123456789". The two-argument form continues
    // from a previous CRC, so "12345" followed by "6789" gives the same result.
    EXPECT_EQ(0xCBF43926u, Pref::CalcCRC32("123456789", 9));
    unsigned int first = Pref::CalcCRC32("12345", 5);
    EXPECT_EQ(0xCBF43926u, Pref::CalcCRC32(first, "6789", 4)) << "a CRC continues";
}

// A record as the firmware stored it before its CRC came from zlib (English,
// UTC-5, access point "my-dashcam"): still sealed, still loaded.
TEST_F(PrefTest, ARecordStoredEarlierLoadsWithItsCrc)
{
    // The text holds 408 hex digits, so the loop below fills bytes 0 to 203, the last four being
    // the stored CRC.
    const char* record = "63000000010000000100000003000000000000000000000001000000000000000100000000000000"
                         "01000000010000000200000003000000010000000000000001000000000000000000000002000000"
                         "0100000001000000020000000100000000000000000000000000000000000000000000006d792d64"
                         "61736863616d00000000000034383135303732360000000000000000373239340000000000000000"
                         "00000000fbffffff0000000040010000e4000000710f0000290f0000000000000000000000000000"
                         "d3210ce6";
    std::vector<unsigned char> stored = Eeprom();
    // Each pass parses two digits as one byte. Bytes from 204 on keep what the chip held after
    // SetUp.
    for (size_t i = 0; record[2 * i] != '\0'; ++i)
        stored[i] = static_cast<unsigned char>(std::stoi(std::string(record + 2 * i, 2), nullptr, 16));
    chips::SetBytes(EEPROM, stored);
    std::string log = Init();
    EXPECT_THAT(log, HasSubstr("[Pref]Loading successful, CRC:0xE60C21D3"));
    EXPECT_EQ(SYSTEM::LANGUAGE::ENGLISH, pref->GetLanguage());
    EXPECT_EQ(-5, pref->GetTimezone());
    EXPECT_EQ("my-dashcam", pref->GetSSID());
}

TEST_F(PrefTest, BlankEepromGetsTheDefaultsAndKeepsTheCalibrationArea)
{
    // Replacing the board gives a blank chip again, so Init reads a version word of all 0xFF
    // bytes, which is logged as -1.
    chips::UseBoard("/dev/i2c-2 24lc16\n");
    std::string log = Init();
    EXPECT_THAT(log, HasSubstr("[Pref]current ver:99, saved ver:-1 mismatched, Load default"));
    EXPECT_THAT(log, HasSubstr("[Pref]12V, 24V AD calib invalid"));
    std::vector<unsigned char> stored = Eeprom();
    EXPECT_EQ(99, Word(stored, 0));
    EXPECT_TRUE(SealedRecord(stored));
    EXPECT_EQ(0, Word(stored, 72)) << "Wi-Fi off";
    EXPECT_STREQ("ZR5120", reinterpret_cast<const char*>(&stored[116]));
    // Bytes 204 to 255 are written as zeros while 256 onward stays 0xFF, so the save covers
    // exactly 256 bytes.
    EXPECT_TRUE(std::all_of(stored.begin() + 204, stored.begin() + 256, [](unsigned char b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(stored.begin() + 256, stored.end(), [](unsigned char b) { return b == 0xFF; }))
        << "the calibration area and beyond are not written";
    // Starting at 1 shows the getter writes 0 into its argument even when it reports no valid
    // calibration.
    unsigned short reference = 1;
    EXPECT_FALSE(pref->GetRef12VoltValue(reference));
    EXPECT_EQ(0, reference);
}

TEST_F(PrefTest, SavedPreferencesSurviveARestart)
{
    pref->SetLanguage(SYSTEM::LANGUAGE::ENGLISH);
    pref->SetParkingModeOff();
    pref->SetTimezone(-5);
    pref->SetSSID("my-dashcam");
    pref->SetWiFiOn();
    pref->Save();
    // This change comes after Save and is never saved, so the reload must bring English back.
    pref->SetLanguage(SYSTEM::LANGUAGE::JAPANESE);
    std::string log = Init();
    EXPECT_THAT(log, HasSubstr("[Pref]Loading successful, CRC:0x"));
    EXPECT_EQ(SYSTEM::LANGUAGE::ENGLISH, pref->GetLanguage());
    EXPECT_FALSE(pref->IsParkingModeOn());
    EXPECT_EQ(-5, pref->GetTimezone());
    EXPECT_EQ("my-dashcam", pref->GetSSID());
    EXPECT_FALSE(pref->IsWiFiOn()) << "the access point is off after every start";
}

TEST_F(PrefTest, AFlippedBitAnywhereInTheRecordFallsBackToDefaults)
{
    pref->SetLanguage(SYSTEM::LANGUAGE::ENGLISH);
    pref->Save();
    const std::vector<unsigned char> good = Eeprom();
    MemoryStore store(good);
    // Bytes 0 to 203 cover every field and the CRC itself, and byte % 8 picks the bit, so each bit
    // position gets flipped somewhere in the loop. Language is set to English before each Init, so
    // Korean can only come from the defaults. Offset 92 holds the language.
    for (size_t byte = 0; byte < 204; ++byte) {
        store.bytes = good;
        store.bytes[byte] ^= static_cast<unsigned char>(1 << (byte % 8));
        pref->SetLanguage(SYSTEM::LANGUAGE::ENGLISH);
        Init(&store);
        ASSERT_EQ(SYSTEM::LANGUAGE::KOREAN, pref->GetLanguage()) << "byte " << byte;
        ASSERT_EQ(SYSTEM::LANGUAGE::KOREAN, Word(store.bytes, 92)) << "byte " << byte << ": the defaults are saved";
        ASSERT_TRUE(SealedRecord(store.bytes)) << "byte " << byte;
    }
    std::vector<unsigned char> flipped = good;
    // Once more through the chip itself, which also shows the CRC ERROR log line.
    flipped[100] ^= 0x10;
    chips::SetBytes(EEPROM, flipped);
    pref->SetLanguage(SYSTEM::LANGUAGE::ENGLISH);
    EXPECT_THAT(Init(), HasSubstr("[Pref]CRC ERROR"));
    EXPECT_EQ(SYSTEM::LANGUAGE::KOREAN, pref->GetLanguage()) << "from the chip";
    EXPECT_EQ(SYSTEM::LANGUAGE::KOREAN, Word(Eeprom(), 92)) << "the defaults are saved on the chip";
    EXPECT_TRUE(SealedRecord(Eeprom()));
    std::vector<unsigned char> padding = good;
    padding[230] = 0x5A;
    chips::SetBytes(EEPROM, padding);
    Init();
    EXPECT_EQ(SYSTEM::LANGUAGE::ENGLISH, pref->GetLanguage()) << "the padding is not guarded";
}

TEST_F(PrefTest, CalibrationSurvivesSavesAndResets)
{
    // The reference setters write to the chip at once. The copy taken before any Save already
    // holds the 0xFACEFACE marker at 256, with bytes 272 to 511 zero.
    pref->SetRef12VoltValue(644);
    pref->SetRef24VoltValue(1310);
    std::vector<unsigned char> stored = Eeprom();
    EXPECT_EQ(int32_t(0xFACEFACE), Word(stored, 256));
    EXPECT_TRUE(std::all_of(stored.begin() + 272, stored.begin() + 512, [](unsigned char b) { return b == 0; }));

    pref->Save();
    pref->LoadDefault();
    // Save and LoadDefault must leave everything from 256 on unchanged, byte for byte.
    EXPECT_TRUE(std::equal(stored.begin() + 256, stored.end(), Eeprom().begin() + 256));
    Init();
    unsigned short reference = 0;
    EXPECT_TRUE(pref->GetRef12VoltValue(reference));
    EXPECT_EQ(644, reference);
    EXPECT_TRUE(pref->GetRef24VoltValue(reference));
    EXPECT_EQ(1310, reference);
}

TEST_F(PrefTest, OnlyTheTwentyFourVoltReferenceSet)
{
    pref->SetRef24VoltValue(1300);
    std::string log = Init();
    EXPECT_THAT(log, HasSubstr("[Pref]12V AD calib invalid"));
    EXPECT_THAT(log, Not(HasSubstr("24V AD calib invalid")));
    unsigned short reference = 0;
    EXPECT_FALSE(pref->GetRef12VoltValue(reference));
    EXPECT_TRUE(pref->GetRef24VoltValue(reference));
    EXPECT_EQ(1300, reference);
}

TEST_F(PrefTest, NarrowTouchBoxIsResetAndSaved)
{
    // Example: x runs from 300 to 556, a span of 256, so the load resets the box and saves the
    // default, whose third value 3953 sits at offset 180. The second box spans 257 on both axes
    // (557 - 300, 457 - 200) and is kept.
    pref->SetLcdCalibrationData(300, 200, 556, 3000);
    std::string log = Init();
    EXPECT_THAT(log, HasSubstr("Touch Cal. : default set"));
    int box[4] = {};
    pref->GetLcdCalibrationData(&box[0], &box[1], &box[2], &box[3]);
    EXPECT_THAT(box, testing::ElementsAre(320, 228, 3953, 3881));
    EXPECT_EQ(3953, Word(Eeprom(), 180));

    pref->SetLcdCalibrationData(300, 200, 557, 457);
    Init();
    pref->GetLcdCalibrationData(&box[0], &box[1], &box[2], &box[3]);
    EXPECT_THAT(box, testing::ElementsAre(300, 200, 557, 457));
}

// A record this program wrote under another version, or a chip that lost a
// text's end, must not end the program at every start.
TEST_F(PrefTest, SealedRecordWithUnusableValuesIsRepairedAndSaved)
{
    // Resealing lets the CRC pass, so only the per-field checks can catch these values. Each bad
    // field falls back to its own default: language 2, timezone 9, EV LEVEL_2.
    pref->SetLanguage(SYSTEM::LANGUAGE::ENGLISH);
    pref->SetTimezone(3);
    pref->Save();
    std::vector<unsigned char> bad = Eeprom();
    SetWord(bad, 92, 7); // language
    SetWord(bad, 164, 40); // timezone
    SetWord(bad, 24, -1); // ev
    std::memset(&bad[116], 'A', 16); // ssid without its end
    std::memcpy(&bad[132], "pass\nword", 10); // passphrase with a line break
    Reseal(bad);
    chips::SetBytes(EEPROM, bad);

    std::string log = Init();
    EXPECT_THAT(log, HasSubstr("[Pref]stored System language:7 out of range, default 2"));
    EXPECT_THAT(log, HasSubstr("[Pref]stored System timezone:40 out of range, default 9"));
    EXPECT_THAT(log, HasSubstr("[Pref]stored ssid invalid, default set"));
    EXPECT_THAT(log, HasSubstr("[Pref]stored password invalid, default set"));
    EXPECT_EQ(SYSTEM::LANGUAGE::KOREAN, pref->GetLanguage());
    EXPECT_EQ(9, pref->GetTimezone());
    EXPECT_EQ(RECORDING::EV::LEVEL_2, pref->GetEV());
    EXPECT_EQ("ZR5120", pref->GetSSID());
    EXPECT_EQ("48150726", pref->GetPassword());
    EXPECT_EQ(9, Word(Eeprom(), 164)) << "the repaired record is saved";
    EXPECT_TRUE(SealedRecord(Eeprom()));
    EXPECT_THAT(Init(), Not(HasSubstr("out of range"))) << "and loads cleanly the next time";
}

TEST_F(PrefTest, UnreadableEepromUsesDefaults)
{
    pref->SetLanguage(SYSTEM::LANGUAGE::ENGLISH);
    pref->Save();
    // With the chip refusing (count -1), the read fails, and the load falls back to the defaults
    // instead of the saved English.
    chips::Refuse(EEPROM, -1);
    std::string log = Init();
    EXPECT_THAT(log, HasSubstr("[Pref]EEPROM READ ERROR!! load default"));
    EXPECT_EQ(SYSTEM::LANGUAGE::KOREAN, pref->GetLanguage());
}

TEST_F(PrefTest, DefaultsKeepTheRecordingMedium)
{
    pref->SetSdCardRecording();
    pref->SetLanguage(SYSTEM::LANGUAGE::ENGLISH);
    pref->LoadDefault();
    EXPECT_FALSE(pref->IsInternalStorageUsed());
    EXPECT_EQ(SYSTEM::LANGUAGE::KOREAN, pref->GetLanguage());
}

} // namespace
