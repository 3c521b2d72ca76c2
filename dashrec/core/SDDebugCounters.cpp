// The write counters of "SYSTEM/HISTORY.DM0": how often the card's normal and
// parking recording files have been taken over, kept in a ring of 64 records.

#include "dashrec/core/SDDebug.h"

#include "cardform/Cardform.h"
#include "dashrec/core/Shell.h"

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace vk {

using Record = SDDebug::SD_WRITE_COUNT_s;

namespace {

// Bytes from the start of the record up to the checksum field; neither the checksum nor anything
// after it is covered.
const size_t CHECKED_BYTES = offsetof(Record, checksum);

std::string CountersPath()
{
    return Cardform::OnRecordingMedium(SDDebug::DIR_SYSTEM + SDDebug::WRITE_COUNT_NAME);
}

// XOR of every checked byte, so the result lies in 0..255. CheckSum stores it, and IsValid
// recomputes it to compare.
int32_t XorOfBytes(const Record& record)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&record);
    unsigned char sum = 0;
    for (size_t k = 0; k < CHECKED_BYTES; ++k)
        sum ^= bytes[k];
    return sum;
}

} // namespace

// The counters of one recording type within a record.
struct SDDebug::CounterFields {
    // Pointers to members let LoadCounter and CountOne run one code path for both recording types.
    // NORMAL_COUNTERS and PARKING_COUNTERS bind these pointers to each type's fields.
    int32_t Record::*total;
    int32_t Record::*current;
    int32_t Record::*loops;
    // The layout's file count for this type, set by SetTotalFiles, which LoadCounter copies into
    // the record's total.
    int SDDebug::*layoutTotal;
    const char* saveLine;
};

const SDDebug::CounterFields SDDebug::NORMAL_COUNTERS = { &Record::noramlTotal, &Record::normalCurrent,
    &Record::normalLoopCount, &SDDebug::_totalNormalFiles,
    "[SD counter]Normal save total:%d, current:%d, loop:%d - %s\n" };
const SDDebug::CounterFields SDDebug::PARKING_COUNTERS = { &Record::parkingTotal, &Record::parkingCurrent,
    &Record::parkingLoopCount, &SDDebug::_totalParkingFiles,
    "[SD counter]Parking save total:%d, current:%d, loop:%d, %s\n" };

// Empties the record for ring slot n with a count of 0. No checksum is computed here.
void Record::Reset(int n)
{
    *this = Record();
    index = n;
    count = 0;
}

void Record::CheckSum()
{
    checksum = XorOfBytes(*this);
}

// A slot read back counts only when it has the ring's sync mark, a matching XOR, a date terminated
// within DATE_SIZE, and no negative count or counter.
bool Record::IsValid() const
{
    return sync == CardRing::SYNC && checksum == XorOfBytes(*this) && strnlen(date, DATE_SIZE) < DATE_SIZE
        && count >= 0 && noramlTotal >= 0 && normalCurrent >= 0 && normalLoopCount >= 0 && parkingTotal >= 0
        && parkingCurrent >= 0 && parkingLoopCount >= 0;
}

// XORs each byte with Encode of its offset. StoreRecord applies it before writing, and ScanSlots
// is given it for reading. XOR with the same byte twice restores the original, so reading undoes
// writing as long as Encode gives the same byte for the same offset.
void SDDebug::ScrambleRecord(Record& record)
{
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&record);
    for (size_t k = 0; k < sizeof(record); ++k)
        bytes[k] ^= static_cast<unsigned char>(Encode(static_cast<unsigned char>(k)));
}

// Fields go in as GetLocaltime gives them. snprintf cuts the text to the date buffer and
// terminates it.
void SDDebug::StampDate(Record& record)
{
    std::tm now = GetLocaltime();
    std::snprintf(record.date, sizeof(record.date), "%02d/%02d/%02d-%02d:%02d:%02d", now.tm_year, now.tm_mon,
        now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
}

void SDDebug::ReadCounters()
{
    // Read without the lock: every thread that logs takes it, and a card that
    // does not answer holds the read.
    std::array<std::shared_ptr<Record>, COUNTER_SLOTS> records;
    for (auto& record : records)
        record = std::make_shared<Record>();
    CardRing::Newest newest;
    // When the file does not open, _current is cleared below and the old _counters stay.
    // LoadCounter then returns an empty record, and no counting happens until a later read opens
    // the file.
    int fd = CardRing::Open(CountersPath());
    if (fd >= 0) {
        newest = CardRing::ScanSlots(fd, records, ScrambleRecord);
        close(fd);
    }
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    _current.reset();
    if (fd < 0)
        return;
    // The ring is replaced only after a successful open; ScanSlots has filled the fresh records
    // and named the newest slot.
    _counters = records;
    _current = _counters[newest.index];
    // A newest slot 0 with count 0 is given the current time as its date.
    if (newest.index == 0 && newest.count == 0)
        StampDate(*_current);
    // A stamp taken before the clock was set carries the clock's base year.
    const char* date = _current->date;
    // The year is compared only when the first four characters are digits. A date starting with
    // BASE_YEAR is stamped again once the clock reports a later year.
    bool yearDigits = std::isdigit(date[0]) && std::isdigit(date[1]) && std::isdigit(date[2]) && std::isdigit(date[3]);
    if (yearDigits && std::atoi(std::string(date, 4).c_str()) == BASE_YEAR && GetLocaltime().tm_year > BASE_YEAR)
        StampDate(*_current);
}

// Layout figures from CheckDevice. On every count, LoadCounter compares them with the record's
// totals.
void SDDebug::SetTotalFiles(unsigned long blocks, int normal, int parking)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    _mBlocks = blocks;
    _totalNormalFiles = normal;
    _totalParkingFiles = parking;
}

Record SDDebug::LoadCounter()
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!_current) {
        std::printf("[SDDebug]_current == nullptr\n");
        return Record();
    }
    for (const CounterFields* fields : { &NORMAL_COUNTERS, &PARKING_COUNTERS }) {
        Record& record = *_current;
        // An unchanged total leaves the position alone.
        if (record.*fields->total == this->*fields->layoutTotal)
            continue;
        // Example: total 200, current 150, and the layout now holds 100. The total becomes 100,
        // and since 150 > 100 the pass ends: loops rises by one and current restarts at 0. The
        // change is made on *_current and reaches the card only with the next slot taken.
        record.*fields->total = this->*fields->layoutTotal;
        // The layout shrank below the position: that pass is over.
        if (record.*fields->current > record.*fields->total) {
            record.*fields->loops += 1;
            record.*fields->current = 0;
        }
    }
    return *_current;
}

bool SDDebug::SaveCounter(Record& record)
{
    Record stored;
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        // The slot is taken under the lock, but the write happens after the lock is released, so a
        // card that hangs does not hold the lock.
        if (!TakeNextSlot(record, stored))
            return false;
    }
    return StoreRecord(stored);
}

bool SDDebug::TakeNextSlot(const Record& record, Record& stored)
{
    if (!_current)
        return false;
    VK_ASSERT(strnlen(record.date, DATE_SIZE) < DATE_SIZE);
    // The slot after the current one, with the last slot wrapping to slot 0. It gets a count one
    // above the current slot's.
    std::shared_ptr<Record> next = _counters[(_current->index + 1) % COUNTER_SLOTS];
    next->count = _current->count + 1;
    // _current moves before the write is attempted, so the next count starts from this slot even
    // when StoreRecord fails.
    _current = next;
    next->noramlTotal = record.noramlTotal;
    next->normalCurrent = record.normalCurrent;
    next->normalLoopCount = record.normalLoopCount;
    next->parkingTotal = record.parkingTotal;
    next->parkingCurrent = record.parkingCurrent;
    next->parkingLoopCount = record.parkingLoopCount;
    std::memcpy(next->date, record.date, DATE_SIZE);
    next->CheckSum();
    // The caller receives a copy to write outside the lock, away from the shared ring.
    stored = *next;
    return true;
}

// Without the lock: every thread that logs takes it, and a card that does not
// answer holds its calls for ever.
bool SDDebug::StoreRecord(Record record)
{
    // The slot is read before scrambling, because scrambling XORs the index bytes too. The record
    // arrives by value, so the ring's copy stays unscrambled.
    int slot = record.index;
    ScrambleRecord(record);
    int fd = CardRing::Open(CountersPath());
    if (fd < 0)
        return false;
    CardRing::WriteSlot(fd, slot, &record, sizeof(record));
    close(fd);
    return true;
}

void SDDebug::Increase(const CounterFields& fields)
{
    Record stored;
    // The card is synced only after a counted record has been written.
    if (CountOne(fields, stored) && StoreRecord(stored))
        SyncWithin(CARD_SYNC_WAIT_MS);
}

bool SDDebug::CountOne(const CounterFields& fields, Record& stored)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!_writable)
        return false;
    Record record = LoadCounter();
    // A record with index -1 names no slot and is not counted.
    if (record.index == -1)
        return false;
    record.*fields.current += 1;
    // Example: with total 100, current 99 becomes 100 and reaches the total, so current returns to
    // 0 and loops rises by one. With a total of 0, every count does this.
    if (record.*fields.current >= record.*fields.total) {
        record.*fields.current = 0;
        record.*fields.loops += 1;
    }
    Print(fields.saveLine, record.*fields.total, record.*fields.current, record.*fields.loops, record.date);
    return TakeNextSlot(record, stored);
}

void SDDebug::IncreaseNormalCounter()
{
    Increase(NORMAL_COUNTERS);
}

void SDDebug::IncreaseParkingCounter()
{
    Increase(PARKING_COUNTERS);
}

int SDDebug::GetNormalCycles() const
{
    // A copy of the pointer keeps the record alive while it is read; the result is 0 when no
    // counters file was read.
    std::shared_ptr<Record> current = _current;
    return current ? current->normalLoopCount : 0;
}

} // namespace vk
