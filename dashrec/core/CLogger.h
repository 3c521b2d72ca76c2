#pragma once
// The card log ring "SYSTEM/HISTORY.DM1": 64 blocks of 64 KiB, each rewritten
// whole in place. The file is pre-allocated by the card layout and is never
// created, grown or truncated here; the newest block is found at start by its
// generation count.
//
// Every thread logs, and a card that stops answering holds each call on it
// until it answers again, which may be never. So the ring's card work (finding
// the place, writing blocks) is done by a writer thread of the log's own, and
// no lock that a log line takes is held across a call on the card. The queue
// between them is the list of blocks that wait for the card, their lines kept
// in the ring's own images; it is bounded by the ring: a block the ring must
// take again while it still waits is dropped, its lines counted, and once the
// card takes a block again one line says how many were lost.

#include "cardform/Cardform.h"
#include "common/CardBounds.h"
#include "dashrec/core/CardRing.h"
#include "dashrec/core/Singleton.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <thread>

namespace vk {

class CLogger : public Singleton<CLogger> {
public:
    static constexpr int BLOCK_COUNT = CardRing::SLOTS;
    static constexpr int BLOCK_SIZE = CardRing::SLOT_SIZE;
    static constexpr int32_t SYNC = CardRing::SYNC;
    // New data a block takes; a 2 KiB line always fits whole behind it.
    static constexpr int DATA_LIMIT = 65024;
    // What a caller waits for the writer to find the place or to write what
    // it was handed, and what Finalize waits for the last blocks and the
    // card's sync together.
    static constexpr int CARD_WAIT_MS = CardBounds::LOG_WRITE_MS;
    static constexpr int FINALIZE_WAIT_MS = CardBounds::LOG_FINALIZE_MS;
    // How often a block the card refused is written again: a card that
    // answers again takes it within a second, without new lines to push it.
    static constexpr int REFUSED_RETRY_MS = 1000;

    struct Logger {
        static constexpr int DATA_SIZE = BLOCK_SIZE - 24;

        int32_t sync = SYNC;
        int32_t index = -1;
        int32_t offset = -1;
        int32_t version = 1;
        int64_t count = -1;
        char data[DATA_SIZE] = {};

        void Reset(int n);
        void SetIndex(int n) { index = n; }
        bool IsValid() const { return sync == SYNC; }
    };
    static_assert(sizeof(Logger) == BLOCK_SIZE, "one block image is one block of the file");

    const std::string HISTORY_NAME = "HISTORY.DM1";
    const std::string DIR_SYSTEM = std::string(Cardform::LOG_FOLDER) + "/";

    ~CLogger() override;

    void Init();
    // Finds the place to write, waiting CARD_WAIT_MS at most; a card that
    // answers later has it found then. Lines meanwhile wait for it, as many
    // as a block takes; those beyond are dropped.
    void Start();
    // After a card change: forgets the old card's blocks and finds the place on the new one.
    void Restart();
    void Write(const char* data, size_t length);
    // Hands the current block, behind the put-off ones, to the writer and
    // waits CARD_WAIT_MS at most for them to reach the card.
    void WriteCurrent();
    // From return on, the card's log file is left alone until ResumeWrite.
    void PauseWrite();
    void ResumeWrite();
    // The way out's last write: the current block, then a sync of the card,
    // within FINALIZE_WAIT_MS together.
    void Finalize();

    std::string Path() const;
    // The current block (null before a log file was found); for the tests' eyes.
    std::shared_ptr<const Logger> Current();

private:
    using Clock = std::chrono::steady_clock;
    using Lock = std::unique_lock<std::recursive_mutex>;

    void FindPlace(Lock& lock);
    void PutOff(int index);
    void HandOver(int index);
    void TakeNext();
    // Hands the current block over; true once the writer has been through
    // all that was handed before `deadline` and the card took it.
    bool WriteCurrentBy(Lock& lock, Clock::time_point deadline);

    // The writer thread and its two tasks; they hold the lock only between
    // calls on the card.
    void RunWriter();
    void Scan(Lock& lock);
    // Makes the block behind the newest current, with the lines held meanwhile.
    void PlaceAfter(const CardRing::Newest& newest);
    void WriteListed(Lock& lock, Logger& outgoing);
    void ReportDropped();

    bool _writeFile = true;
    std::list<int> _toBeWritten;
    std::shared_ptr<Logger> _current;
    std::array<std::shared_ptr<Logger>, BLOCK_COUNT> _loggers;

    // Lines of each image that the card has not taken yet; lines lost.
    std::array<int, BLOCK_COUNT> _unwritten {};
    int _dropped = 0;
    // Lines that came while the place was sought, for the block it finds.
    std::string _held;
    int _heldLines = 0;
    // Bumped by Init and Restart: what the writer began before is dropped.
    uint64_t _epoch = 0;
    // Requests to the writer and how far it has got through them.
    uint64_t _scansAsked = 0;
    uint64_t _scansDone = 0;
    uint64_t _handed = 0;
    uint64_t _handledUpTo = 0;
    // The card refused a listed block, which waits to be written again.
    bool _refused = false;
    // The block the writer is writing from its own copy; -1 when none.
    int _inFlight = -1;
    bool _stop = false;
    std::condition_variable_any _work;
    std::condition_variable_any _progress;
    std::thread _writer;
};

} // namespace vk
