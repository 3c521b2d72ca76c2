// The cover over a slot's tail, on files laid out box by box: what follows
// a whole recording's boxes becomes one `free` box up to the slot's end (a
// 64-bit one past 4 GiB), the bytes under it and the file's size stay, and a
// file that does not read as a whole MP4 is left as it is. The box walk of
// the integration tests, a parser of its own, judges the result.

#include "EngineRun.h"
#include "bmworks/BmSlotTail.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string Box(const char* type, const std::string& payload)
{
    uint32_t size = static_cast<uint32_t>(8 + payload.size());
    std::string box{static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
                    static_cast<char>(size)};
    return box + type + payload;
}

std::string Box(const char* type, size_t payload)
{
    return Box(type, std::string(payload, '\x5a'));
}

// A box whose size is 1 and follows its type as 64 bits.
std::string LargeBox(const char* type, size_t payload)
{
    uint64_t size = 16 + payload;
    std::string box = std::string("\0\0\0\1", 4) + type;
    for (int shift = 56; shift >= 0; shift -= 8)
        box += static_cast<char>(size >> shift);
    return box + std::string(payload, '\x5a');
}

// What an older, longer recording left: media bytes that read as no box.
const std::string kOld = std::string(1000, '\xe7');

struct Case {
    const char* name;
    std::string file;
    int result;
    long long covered; // bytes of the free box over the tail; 0: the file stays as it was
};

std::string Ftyp()
{
    return Box("ftyp", 12);
}

std::string Moov()
{
    return Box("moov", Box("mvhd", 100) + Box("trak", Box("tkhd", 84)));
}

const Case kCases[] = {
    {"index first, media last, an older recording past them", Ftyp() + Moov() + Box("free", 100) +
         Box("mdat", 5000) + kOld, 0, 1000},
    {"media first, index last", Ftyp() + Box("mdat", 5000) + Moov() + kOld, 0, 1000},
    {"a 64-bit media box", Ftyp() + Moov() + LargeBox("mdat", 5000) + kOld, 0, 1000},
    {"a cover laid before, a shorter recording now", Ftyp() + Moov() + Box("mdat", 2000) +
         Box("free", 3000) + kOld, 0, 3000 + 8 + 1000},
    {"the recording fills its slot", Ftyp() + Moov() + Box("mdat", 5000), 0, 0},
    {"media running to the file's end", Ftyp() + Moov() + std::string("\0\0\0\0mdat", 8) + kOld, 0, 0},
    {"no index: the recording was cut", Ftyp() + Box("free", 100) + Box("mdat", 5000) + kOld, -1, 0},
    {"an unknown box", Ftyp() + Moov() + Box("junk", 10) + Box("mdat", 5000) + kOld, -1, 0},
    {"a box past the slot's end", Ftyp() + Moov() + Box("mdat", 5000).substr(0, 4000), -1, 0},
    {"a tail too short for a box", Ftyp() + Moov() + Box("mdat", 5000) + "\xe7\xe7\xe7\xe7\xe7", -1, 0},
};

std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string BoxWalk(const std::string& path)
{
    return Shell("python3 " + std::string(std::getenv("DASHREC_SOURCE_DIR")) +
                 "/tests/integration/boxwalk.py " + path + " 2>&1; echo status $?");
}

TEST(SlotTail, TheTailPastAWholeRecordingBecomesOneFreeBox)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string path = "slot_tail.mp4";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.file;
        EXPECT_EQ(BmSlotTail::Cover(path.c_str()), c.result);
        std::string after = Read(path);
        ASSERT_EQ(after.size(), c.file.size()) << "the slot keeps its size";
        if (c.covered == 0) {
            EXPECT_EQ(after, c.file);
            continue;
        }
        size_t end = c.file.size() - static_cast<size_t>(c.covered);
        EXPECT_EQ(after.substr(0, end), c.file.substr(0, end)) << "the recording is untouched";
        EXPECT_EQ(after.substr(end, 8), Box("free", static_cast<size_t>(c.covered) - 8).substr(0, 8));
        EXPECT_EQ(after.substr(end + 8), c.file.substr(end + 8)) << "the older bytes stay under the cover";
        EXPECT_EQ(BoxWalk(path), "status 0\n");
    }
}

TEST(SlotTail, ATailBeyondFourGibibytesTakesA64BitSize)
{
    std::string path = "slot_tail_large.mp4";
    std::string recording = Ftyp() + Moov() + Box("mdat", 5000);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << recording;
    const long long slot = 5LL << 30; // sparse: nothing past the recording is stored
    ASSERT_EQ(Shell("truncate -s " + std::to_string(slot) + " " + path + " && echo ok"), "ok\n");
    EXPECT_EQ(BmSlotTail::Cover(path.c_str()), 0);
    uint64_t tail = static_cast<uint64_t>(slot) - recording.size();
    std::string expected = LargeBox("free", 0).substr(0, 8);
    for (int shift = 56; shift >= 0; shift -= 8)
        expected += static_cast<char>(tail >> shift);
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(recording.size()));
    std::string header(16, '\0');
    in.read(&header[0], 16);
    EXPECT_EQ(header, expected);
    EXPECT_EQ(BoxWalk(path), "status 0\n");
    std::remove(path.c_str());
}

TEST(SlotTail, NoSlotNoCover)
{
    EXPECT_EQ(BmSlotTail::Cover("/dev/null"), 0) << "where a file past its recording's limit goes";
    EXPECT_EQ(BmSlotTail::Cover("no_such_slot.mp4"), -1);
}

} // namespace
