// The card log ring "HISTORY.DM1" and the write counters "HISTORY.DM0" on
// 4 MiB fixture files.

#include "CardFixture.h"

#include "dashrec/core/CLogger.h"
#include "dashrec/core/SDDebug.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

using fixture::COUNTER_FILE;
using fixture::LOG_FILE;
using Block = vk::CLogger::Logger;
using Record = vk::SDDebug::SD_WRITE_COUNT_s;
// Distance in bytes between block headers in both fixture files: block n starts at n * SLOT. The
// ring has 64 blocks (63 is followed by 0), so a full file is 64 * 65536 bytes.
const long SLOT = 65536;

// The leading fields of a ring block as they lie in the file, read and written raw, so their order
// and widths must match the logger's header. Four int32 before the int64 make the struct 24 bytes,
// which is where block data begins in the scrambling test.
struct BlockHeader {
    int32_t sync, index, offset, version;
    int64_t count;
};

// Reads straight from the file rather than through the logger, so a check sees only what reached
// the card.
BlockHeader HeaderOf(int block)
{
    return fixture::ReadAt<BlockHeader>(LOG_FILE, block * SLOT);
}

// Forges a valid block in slot n: the sync word, an index equal to its slot, offset 10, version 1,
// and `count` as the generation that the start-up scan compares.
void PutBlock(int n, int64_t count)
{
    fixture::WriteAt(LOG_FILE, n * SLOT, BlockHeader { vk::CLogger::SYNC, n, 10, 1, count });
}

class LogRing : public ::testing::Test {
protected:
    // Every test starts on a zeroed ring, where no block carries the sync word.
    void SetUp() override { fixture::MakeRingFile(LOG_FILE); }

    // The logger as the program starts it: fresh images, then the scan.
    vk::CLogger* Started()
    {
        vk::CLogger* logger = vk::CLogger::Inst();
        logger->Init();
        logger->Start();
        return logger;
    }
};

TEST_F(LogRing, StartsBehindTheNewestBlock)
{
    // Each case lists (block, count) pairs to forge, then the block and count the logger should go
    // on with. An empty ring starts at block 0 with 1. With counts 5, 9 and 7, block 1 is newest,
    // so writing continues in block 2 with 10. Two blocks tied at 4 resolve to the first found,
    // block 3, giving block 4 with 5. Block 63 at 70 beats block 0 at 6, so the ring wraps to
    // block 0 with 71.
    const struct {
        std::vector<std::pair<int, int64_t>> blocks;
        int current;
        int64_t count;
    } cases[] = {
        { {}, 0, 1 },
        { { { 0, 5 }, { 1, 9 }, { 2, 7 } }, 2, 10 },
        { { { 3, 4 }, { 7, 4 } }, 4, 5 },
        { { { 63, 70 }, { 0, 6 } }, 0, 71 },
    };
    for (const auto& c : cases) {
        // SetUp runs once per test, so each case clears the ring again; otherwise blocks forged
        // for one case would change the next case's scan.
        fixture::MakeRingFile(LOG_FILE);
        for (const auto& [block, count] : c.blocks)
            PutBlock(block, count);
        std::shared_ptr<const Block> current = Started()->Current();
        ASSERT_NE(current, nullptr);
        EXPECT_EQ(current->index, c.current);
        EXPECT_EQ(current->count, c.count);
        // A block taken up after the scan holds no data yet.
        EXPECT_EQ(current->offset, 0);
    }
}

TEST_F(LogRing, LinesFillBlocksWholeAndTheRingWraps)
{
    vk::CLogger* logger = Started();
    std::string line(2000, 'x');
    // Integer division: only whole 2000-byte lines fit, and what is left at the end of each block
    // stays unused.
    const int linesPerBlock = vk::CLogger::DATA_LIMIT / 2000;
    // Every block once, three more and one line: block 63 is followed by block 0.
    for (int i = 0; i < (64 + 3) * linesPerBlock + 1; ++i)
        logger->Write(line.data(), line.size());
    // Full blocks go to the card by themselves, on the log's own writer.
    EXPECT_TRUE(testsupport::WaitFor([] { return HeaderOf(2).count == 67; }));
    // The loop fills 64 + 3 blocks (0 to 63, then 0, 1 and 2 again) and starts block 3 with the
    // last line, so block 3 carries generation 64 + 3 + 1 = 68.
    EXPECT_EQ(logger->Current()->index, 3);
    EXPECT_EQ(logger->Current()->count, 68);
    // Generations keep rising across the wrap: block 63 ends the first pass with 64, and block 0
    // starts the second with 65.
    EXPECT_EQ(HeaderOf(63).count, 64);
    EXPECT_EQ(HeaderOf(0).count, 65);
    EXPECT_EQ(HeaderOf(0).offset, linesPerBlock * 2000) << "a block takes no line that would pass its limit";
    EXPECT_EQ(HeaderOf(2).count, 67);
    EXPECT_EQ(HeaderOf(4).count, 5) << "blocks ahead of the current one keep their older generation";

    // Finalize stores the partly filled current block, which was not full and so had not gone to
    // the card by itself.
    logger->Finalize();
    EXPECT_EQ(HeaderOf(3).count, 68);
    // After a restart the place is found again behind the newest block.
    EXPECT_EQ(Started()->Current()->index, 4);
    // The rescan finds block 3 at 68 as newest, so the restarted logger takes block 4 with 69,
    // over the generation 5 left there.
    EXPECT_EQ(vk::CLogger::Inst()->Current()->count, 69);
}

TEST_F(LogRing, LoggedLinesReachTheCardScrambled)
{
    // SDDebug writes its lines through the same ring, into block 0 of the zeroed file.
    vk::SDDebug* log = vk::SDDebug::Inst();
    log->Init();
    log->Start();
    log->Print("[Test]hello\n");
    log->Finalize();
    BlockHeader header = HeaderOf(0);
    EXPECT_EQ(header.sync, vk::CLogger::SYNC);
    EXPECT_EQ(header.count, 1);
    // The printed text follows a prefix that ends in '}', and its "\n" reaches the card as "\r\n".
    std::string tail = "}[Test]hello\r\n";
    // The header's offset is the amount of data in the block: a 28-byte prefix through the '}'
    // plus the 13 bytes of "[Test]hello\r\n", 41 in all. The minus one is there because tail also
    // holds the prefix's last byte.
    ASSERT_EQ(header.offset, 28 + static_cast<int>(tail.size()) - 1);
    // Reading from byte 24 skips the 24-byte header, so data[27] is the '}' at data position 27.
    auto data = fixture::ReadAt<std::array<char, 64>>(LOG_FILE, 24);
    for (size_t i = 0; i < tail.size(); ++i)
        EXPECT_EQ(data[27 + i], vk::SDDebug::Encode(static_cast<unsigned char>(tail[i]))) << i;
}

TEST_F(LogRing, PutOffBlocksAreWrittenOnceWritingResumes)
{
    vk::CLogger* logger = Started();
    // While paused, Write still fills the block in memory and WriteCurrent only puts it off; after
    // resuming, the next WriteCurrent stores it with its 3 bytes.
    logger->PauseWrite();
    logger->Write("abc", 3);
    logger->WriteCurrent();
    logger->WriteCurrent();
    EXPECT_EQ(HeaderOf(0).sync, 0) << "nothing reaches the card while paused";
    logger->ResumeWrite();
    logger->WriteCurrent();
    EXPECT_EQ(HeaderOf(0).offset, 3);
}

TEST_F(LogRing, ANewCardGetsItsOwnRingAndNoneOfTheOldCardsBlocks)
{
    // Blocks 0 to 9 with counts 100 to 109 make the logger continue at block 10.
    for (int n = 0; n < 10; ++n)
        PutBlock(n, 100 + n);
    vk::CLogger* logger = Started();
    ASSERT_EQ(logger->Current()->index, 10);
    logger->Write("old card", 8);
    unlink(LOG_FILE.c_str()); // the card is pulled: the block is put off
    // The write to the removed file fails, and the block is kept as put off.
    logger->WriteCurrent();

    fixture::MakeRingFile(LOG_FILE); // a fresh card
    // Restart scans the new, empty file and takes block 0 with count 1. The block put off on the
    // old card must not then be written into slot 10 of the new one.
    logger->Restart();
    EXPECT_EQ(logger->Current()->index, 0);
    EXPECT_EQ(logger->Current()->count, 1);
    logger->Write("new card", 8);
    logger->WriteCurrent();
    EXPECT_EQ(HeaderOf(0).offset, 8);
    EXPECT_EQ(HeaderOf(10).sync, 0) << "the old card's block went into the new ring";
}

TEST_F(LogRing, AShortOrMissingFileIsNeitherReadNorGrown)
{
    // One slot short of the 64-block ring: the logger takes no current block, drops writes, and
    // Finalize must not extend the file to full size.
    fixture::MakeRingFile(LOG_FILE, 63 * SLOT);
    vk::CLogger* logger = Started();
    EXPECT_EQ(logger->Current(), nullptr);
    logger->Write("dropped", 7);
    logger->Finalize();
    struct stat info {};
    ASSERT_EQ(stat(LOG_FILE.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 63 * SLOT);

    unlink(LOG_FILE.c_str());
    // A missing file likewise gives no current block.
    EXPECT_EQ(Started()->Current(), nullptr);
}

// Counters -------------------------------------------------------------------

Record ReadRecord(int slot)
{
    // Records are stored scrambled. ScrambleRecord is used both to scramble before writing and to
    // undo it after reading, so the same call on a read record gives the plain fields back.
    Record record = fixture::ReadAt<Record>(COUNTER_FILE, slot * SLOT);
    vk::SDDebug::ScrambleRecord(record);
    return record;
}

// Stamps the slot number into the record and computes the checksum over the plain fields before
// scrambling. Passing false skips the checksum, so the stored one does not match the fields.
void PutRecord(int slot, Record record, bool fixChecksum = true)
{
    record.index = slot;
    if (fixChecksum)
        record.CheckSum();
    vk::SDDebug::ScrambleRecord(record);
    fixture::WriteAt(COUNTER_FILE, slot * SLOT, record);
}

// `date` is copied with strcpy, so the given stamp must fit the array together with its
// terminator.
Record MakeRecord(int64_t count, int total, int current, int loops, const char* date = "2024/05/17-10:22:33")
{
    Record record;
    record.count = count;
    record.noramlTotal = total;
    record.normalCurrent = current;
    record.normalLoopCount = loops;
    std::strcpy(record.date, date);
    return record;
}

class Counters : public ::testing::Test {
protected:
    void SetUp() override
    {
        fixture::MakeRingFile(LOG_FILE);
        fixture::MakeRingFile(COUNTER_FILE);
    }

    // The third value given to SetTotalFiles comes back as the record's parkingTotal (20 here),
    // and the second as noramlTotal.
    vk::SDDebug* Started(int normalTotal = 100)
    {
        vk::SDDebug* log = vk::SDDebug::Inst();
        log->Init();
        log->Start();
        log->SetTotalFiles(15523840, normalTotal, 20);
        return log;
    }
};

TEST_F(Counters, AFreshFileIsStampedAndTheFirstSaveGoesToSlotOne)
{
    vk::SDDebug* log = Started();
    // On a zeroed file the counter starts in slot 0 with a 19-character stamp. The first increase
    // saves the next record, count 1 at position 1, to slot 1.
    Record current = log->LoadCounter();
    EXPECT_EQ(current.index, 0);
    EXPECT_EQ(std::strlen(current.date), 19u) << current.date;
    log->IncreaseNormalCounter();

    Record saved = ReadRecord(1);
    EXPECT_TRUE(saved.IsValid());
    EXPECT_EQ(saved.index, 1);
    EXPECT_EQ(saved.count, 1);
    EXPECT_EQ(saved.noramlTotal, 100);
    EXPECT_EQ(saved.normalCurrent, 1);
    EXPECT_EQ(saved.parkingTotal, 20);
    EXPECT_STREQ(saved.date, current.date);
}

TEST_F(Counters, RecordsRoundTripAcrossARestart)
{
    // Slot 4 holds count 40 at position 98 of 100 after 3 passes. Three increases go 98 to 99,
    // then to 0 with a fourth pass, then to 1, saving to slots 5, 6 and 7 with count 43.
    PutRecord(4, MakeRecord(40, 100, 98, 3));
    vk::SDDebug* log = Started();
    for (int i = 0; i < 3; ++i)
        log->IncreaseNormalCounter();
    Record before = log->LoadCounter();
    EXPECT_EQ(before.index, 7);
    EXPECT_EQ(before.normalCurrent, 1) << "99 of 100 is followed by 0 and one more pass";
    EXPECT_EQ(before.normalLoopCount, 4);
    EXPECT_EQ(log->GetNormalCycles(), 4);

    // The restart's scan must pick slot 7, the newest, and keep the stamp the record was saved
    // with.
    Record after = Started()->LoadCounter();
    EXPECT_EQ(after.index, 7);
    EXPECT_EQ(after.count, 43);
    EXPECT_EQ(after.normalCurrent, 1);
    EXPECT_EQ(after.normalLoopCount, 4);
    EXPECT_STREQ(after.date, "2024/05/17-10:22:33");
}

TEST_F(Counters, ALayoutThatShrankBelowThePositionCountsAPass)
{
    PutRecord(0, MakeRecord(1, 100, 80, 2));
    // The saved position 80 lies past the end of a 50-file layout, so the position restarts at 0
    // and the pass count goes from 2 to 3.
    Record record = Started(50)->LoadCounter();
    EXPECT_EQ(record.noramlTotal, 50);
    EXPECT_EQ(record.normalCurrent, 0);
    EXPECT_EQ(record.normalLoopCount, 3);
}

TEST_F(Counters, DamagedRecordsAreSkipped)
{
    // Only slot 2 is sound. Slots 3 to 6 each carry a higher count but break one rule: checksum,
    // unterminated date, negative position, negative count. The scan must therefore fall back to
    // slot 2 and its count 20.
    PutRecord(2, MakeRecord(20, 100, 5, 1));
    PutRecord(3, MakeRecord(90, 100, 6, 1), false); // stale checksum
    Record unterminated = MakeRecord(91, 100, 7, 1);
    std::memset(unterminated.date, '9', sizeof(unterminated.date));
    PutRecord(4, unterminated);
    PutRecord(5, MakeRecord(92, 100, -3, 1)); // a position no layout has
    Record negative = MakeRecord(-5, 100, 1, 1);
    PutRecord(6, negative);

    Record current = Started()->LoadCounter();
    EXPECT_EQ(current.index, 2);
    EXPECT_EQ(current.count, 20);
    EXPECT_EQ(current.normalCurrent, 5);
}

TEST_F(Counters, AStampFromBeforeTheClockWasSetIsRenewed)
{
    // A stamp this early is treated as written before the clock was set and is replaced at
    // start-up with the current time, whose year begins with "20".
    PutRecord(0, MakeRecord(3, 100, 1, 0, "2021/01/01-00:00:07"));
    Record current = Started()->LoadCounter();
    EXPECT_STRNE(current.date, "2021/01/01-00:00:07");
    EXPECT_EQ(std::string(current.date, 2), "20");
}

TEST_F(Counters, WithoutACounterFileNothingIsCounted)
{
    // Without the file no slot can be read: LoadCounter reports index -1, increases save nothing,
    // and the cycle count stays 0.
    unlink(COUNTER_FILE.c_str());
    vk::SDDebug* log = Started();
    log->IncreaseNormalCounter();
    EXPECT_EQ(log->LoadCounter().index, -1);
    EXPECT_EQ(log->GetNormalCycles(), 0);
}

} // namespace
