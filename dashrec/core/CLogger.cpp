#include "dashrec/core/CLogger.h"

#include "common/ThreadName.h"
#include "dashrec/core/CardRing.h"
#include "dashrec/core/SDDebug.h"
#include "dashrec/core/Shell.h"
#include "dashrec/core/SystemClock.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace vk {

void CLogger::Logger::Reset(int n)
{
    sync = SYNC;
    index = n;
    offset = 0;
    version = 1;
    count = 0;
    std::memset(data, 0, sizeof(data));
}

CLogger::~CLogger()
{
    {
        Lock lock(_mutex);
        _stop = true;
    }
    _work.notify_all();
    if (_writer.joinable())
        _writer.join();
}

std::string CLogger::Path() const
{
    return Cardform::OnRecordingMedium(DIR_SYSTEM + HISTORY_NAME);
}

void CLogger::Init()
{
    Lock lock(_mutex);
    ++_epoch;
    _writeFile = true;
    _current.reset();
    _toBeWritten.clear();
    _refused = false;
    for (auto& block : _loggers)
        block = std::make_shared<Logger>();
    _unwritten.fill(0);
    _dropped = 0;
    _held.clear();
    _held.reserve(DATA_LIMIT);
    _heldLines = 0;
}

void CLogger::Start()
{
    Lock lock(_mutex);
    if (!_current)
        FindPlace(lock);
}

void CLogger::Restart()
{
    Lock lock(_mutex);
    ++_epoch;
    // Blocks put off for the old card belong to its ring, not to this card's.
    for (int index : _toBeWritten)
        _dropped += _unwritten[index];
    _toBeWritten.clear();
    _refused = false;
    _current.reset();
    FindPlace(lock);
}

void CLogger::FindPlace(Lock& lock)
{
    if (!_writer.joinable()) {
        _writer = std::thread([this] {
            NameThisThread("CardLog");
            RunWriter();
        });
    }
    uint64_t asked = ++_scansAsked;
    _work.notify_one();
    _progress.wait_until(lock, Clock::now() + std::chrono::milliseconds(CARD_WAIT_MS),
        [this, asked] { return _scansDone >= asked; });
}

void CLogger::Write(const char* data, size_t length)
{
    Lock lock(_mutex);
    if (length > static_cast<size_t>(DATA_LIMIT))
        return;
    if (!_current) {
        // While the place is sought on the card, lines wait for it, as many as a block takes.
        if (_scansDone >= _scansAsked)
            return;
        if (_held.size() + length > static_cast<size_t>(DATA_LIMIT)) {
            ++_dropped;
            return;
        }
        _held.append(data, length);
        ++_heldLines;
        return;
    }
    if (_current->offset + static_cast<int64_t>(length) > DATA_LIMIT) {
        HandOver(_current->index);
        TakeNext();
    }
    std::memcpy(_current->data + _current->offset, data, length);
    _current->offset += static_cast<int32_t>(length);
    ++_unwritten[_current->index];
}

void CLogger::PutOff(int index)
{
    if (std::find(_toBeWritten.begin(), _toBeWritten.end(), index) == _toBeWritten.end())
        _toBeWritten.push_back(index);
}

void CLogger::HandOver(int index)
{
    PutOff(index);
    if (!_writeFile)
        return;
    ++_handed;
    _work.notify_one();
}

void CLogger::TakeNext()
{
    int n = (_current->index + 1) % BLOCK_COUNT;
    auto waiting = std::find(_toBeWritten.begin(), _toBeWritten.end(), n);
    if (waiting != _toBeWritten.end()) {
        // The card has not taken it in a whole turn of the ring.
        _toBeWritten.erase(waiting);
        _dropped += _unwritten[n];
    }
    std::shared_ptr<Logger> next = _loggers[n];
    next->count = _current->count + 1;
    next->offset = 0;
    _unwritten[n] = 0;
    _current = next;
}

bool CLogger::WriteCurrentBy(Lock& lock, Clock::time_point deadline)
{
    if (!_current)
        return true;
    HandOver(_current->index);
    if (!_writeFile)
        return true;
    uint64_t handed = _handed;
    return _progress.wait_until(lock, deadline, [this, handed] { return _handledUpTo >= handed; }) && !_refused;
}

void CLogger::WriteCurrent()
{
    Lock lock(_mutex);
    WriteCurrentBy(lock, Clock::now() + std::chrono::milliseconds(CARD_WAIT_MS));
}

void CLogger::PauseWrite()
{
    Lock lock(_mutex);
    _writeFile = false;
    // The writer starts no block now, but may be in one.
    _progress.wait_until(lock, Clock::now() + std::chrono::milliseconds(CARD_WAIT_MS), [this] { return _inFlight < 0; });
}

void CLogger::ResumeWrite()
{
    Lock lock(_mutex);
    _writeFile = true;
}

void CLogger::Finalize()
{
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(FINALIZE_WAIT_MS);
    bool written = false;
    {
        Lock lock(_mutex);
        written = WriteCurrentBy(lock, deadline);
    }
    // The program ends next: a card that never answers must not hold it, and
    // one that has not taken the log will not take a sync either.
    if (!written) {
        std::printf("[CLogger]the card does not answer: the last lines stay unwritten\n");
        return;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (!SyncWithin(static_cast<int>(std::max<int64_t>(left.count(), 0))))
        std::printf("[CLogger]sync: the card does not answer\n");
}

std::shared_ptr<const CLogger::Logger> CLogger::Current()
{
    Lock lock(_mutex);
    return _current;
}

void CLogger::RunWriter()
{
    // The writer's own copy of the block it writes: the image goes on taking lines meanwhile.
    auto outgoing = std::make_unique<Logger>();
    Lock lock(_mutex);
    auto asked = [this] { return _stop || _scansDone < _scansAsked || (_writeFile && _handledUpTo < _handed); };
    for (;;) {
        // What the card refused is tried again without waiting for new lines.
        if (_refused)
            _work.wait_for(lock, std::chrono::milliseconds(REFUSED_RETRY_MS), asked);
        else
            _work.wait(lock, asked);
        if (_stop)
            return;
        if (_scansDone < _scansAsked)
            Scan(lock);
        else if (_writeFile)
            WriteListed(lock, *outgoing);
    }
}

void CLogger::Scan(Lock& lock)
{
    uint64_t asked = _scansAsked;
    uint64_t epoch = _epoch;
    // Without a current block nothing else touches the images until one is
    // chosen; with one, an earlier scan has found the place.
    int fd = -1;
    CardRing::Newest newest;
    if (!_current) {
        std::array<std::shared_ptr<Logger>, BLOCK_COUNT> images = _loggers;
        lock.unlock();
        fd = CardRing::Open(Path());
        if (fd >= 0) {
            newest = CardRing::ScanSlots(fd, images, [](Logger&) {});
            close(fd);
        }
        lock.lock();
    }
    if (epoch == _epoch && !_current) {
        if (fd >= 0)
            PlaceAfter(newest);
        // Without a log file lines are dropped without a word, those held too.
        _held.clear();
        _heldLines = 0;
    }
    _scansDone = std::max(_scansDone, asked);
    _progress.notify_all();
}

void CLogger::PlaceAfter(const CardRing::Newest& newest)
{
    // A ring of fresh blocks starts at block 0; otherwise behind the newest.
    int next = (newest.count == 0 && newest.index == 0) ? 0 : (newest.index + 1) % BLOCK_COUNT;
    _current = _loggers[next];
    _current->count = newest.count + 1;
    std::memcpy(_current->data, _held.data(), _held.size());
    _current->offset = static_cast<int32_t>(_held.size());
    _unwritten.fill(0);
    _unwritten[next] = _heldLines;
}

void CLogger::WriteListed(Lock& lock, Logger& outgoing)
{
    uint64_t handed = _handed;
    uint64_t epoch = _epoch;
    int fd = -1;
    if (!_toBeWritten.empty()) {
        lock.unlock();
        fd = CardRing::Open(Path());
        lock.lock();
    }
    bool taken = false;
    while (fd >= 0 && epoch == _epoch && _writeFile && !_toBeWritten.empty()) {
        int n = _toBeWritten.front();
        _toBeWritten.pop_front();
        outgoing = *_loggers[n];
        int lines = _unwritten[n];
        _inFlight = n;
        lock.unlock();
        bool written = CardRing::WriteSlot(fd, n, &outgoing, sizeof(outgoing));
        lock.lock();
        _inFlight = -1;
        _progress.notify_all();
        // Still the same block: the ring has not taken its image for another.
        bool same = epoch == _epoch && _loggers[n]->count == outgoing.count;
        if (written) {
            taken = true;
            if (same)
                _unwritten[n] -= lines;
            continue;
        }
        // Refused: put off to the next write, unless the ring took the image back.
        if (same && std::find(_toBeWritten.begin(), _toBeWritten.end(), n) == _toBeWritten.end())
            _toBeWritten.push_front(n);
        else if (!same && epoch == _epoch)
            _dropped += lines;
        break;
    }
    if (fd >= 0) {
        lock.unlock();
        close(fd);
        lock.lock();
    }
    _refused = epoch == _epoch && !_toBeWritten.empty();
    _handledUpTo = std::max(_handledUpTo, handed);
    _progress.notify_all();
    if (taken)
        ReportDropped();
}

// The line is made here, as SDDebug makes its lines, and goes into the current
// block: the writer calls on no other service, which may already be gone
// when a process that returns from main destroys its services.
void CLogger::ReportDropped()
{
    if (_dropped == 0 || !_current)
        return;
    char line[96];
    size_t length = SDDebug::FormatLine(line, sizeof(line), SystemClock::Now(),
        "[CLogger]%d lines dropped: the card did not take them\n", _dropped);
    _dropped = 0;
    std::fwrite(line, 1, length, stdout);
    std::fflush(stdout);
    for (size_t i = 0; i < length; ++i)
        line[i] = SDDebug::Encode(static_cast<unsigned char>(line[i]));
    Write(line, length);
}

} // namespace vk
