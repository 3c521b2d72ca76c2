/*
 * Runs a card's insertion checks on a detached worker thread and hands their verdict to the
 * caller's loop within a time bound. Begin fixes the deadline and starts a worker unless an
 * earlier one is still busy. Take waits up to the given time, starts a deferred worker once the
 * earlier one ends, and reports DONE, PENDING or, after the deadline, SILENT. Each Run is shared
 * by its worker and the object, so a dropped worker lives on in `_worker` until it finishes.
 */
#include "dashrec/dvr/CardInsertion.h"

#include "common/ThreadName.h"
#include "dashrec/core/SDDebug.h"
#include "dashrec/core/Storage.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vk {

// The worker and the object share a Run: `lock` guards `done` and `verdict`, and `ended` wakes
// Take once both are set.
struct CardInsertion::Run {
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    Verdict verdict;

    bool Done()
    {
        std::lock_guard<std::mutex> guard(lock);
        return done;
    }
};

namespace {

// Every call on the card that its insertion makes.
CardInsertion::Verdict CheckCard()
{
    Storage* storage = Singleton<Storage>::Inst();
    CardInsertion::Verdict verdict;
    verdict.writable = storage->IsWritable();
    verdict.layout = storage->CheckDevice();
    verdict.invalidFileSystem = !verdict.layout && storage->IsInvalidFileSystem();
    if (verdict.layout && verdict.writable) {
        Log()->CheckFiles();
        Log()->ReadCounters();
        // The listing is read only for a writable card with the layout; otherwise it stays null.
        verdict.listing = Singleton<FileLoop>::Inst()->Read();
    }
    return verdict;
}

} // namespace

void CardInsertion::Begin()
{
    _waited = true;
    // The deadline is fixed here, so no later Take waits past it, whatever its `waitMs`.
    _deadline = Clock::now() + std::chrono::milliseconds(ANSWER_BOUND_MS);
    _run.reset();
    StartWhenFree();
}

void CardInsertion::StartWhenFree()
{
    // While an earlier worker runs, `_run` stays empty and Take retries the start.
    if (_worker && !_worker->Done())
        return;
    _worker = std::make_shared<Run>();
    _run = _worker;
    // The lambda holds its own pointer, so its Run outlives Drop.
    std::thread([run = _worker] {
        NameThisThread("CardCheck");
        Verdict verdict = CheckCard();
        std::lock_guard<std::mutex> guard(run->lock);
        run->verdict = std::move(verdict);
        run->done = true;
        run->ended.notify_all();
    }).detach();
}

CardInsertion::State CardInsertion::Take(Verdict& verdict, int waitMs)
{
    if (!_waited)
        return State::NONE;
    // With `waitMs` 0, `until` is now, so the wait only checks `done` once.
    Clock::time_point until = std::min(_deadline, Clock::now() + std::chrono::milliseconds(waitMs));
    if (!_run) {
        // An earlier card's worker still held: this card's checks wait for it.
        while (_worker && !_worker->Done() && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        StartWhenFree();
    }
    if (_run) {
        std::unique_lock<std::mutex> guard(_run->lock);
        if (_run->ended.wait_until(guard, until, [this] { return _run->done; })) {
            verdict = std::move(_run->verdict);
            // Released before Drop clears `_run`, whose Run owns this lock.
            guard.unlock();
            Drop();
            return State::DONE;
        }
    }
    if (Clock::now() < _deadline)
        return State::PENDING;
    Drop();
    return State::SILENT;
}

void CardInsertion::Drop()
{
    _waited = false;
    _run.reset();
}

} // namespace vk
