/*
 * A Job guards _done and _kept with one mutex. Because of that, the window's bounded wait and the
 * worker's calls on the window cannot interleave: EndsWithin clears _kept under the same lock that
 * WhileKept holds while it touches the window. Start joins or lets go the previous worker before
 * it makes a fresh job.
 */
#include "dashrec/menus/MediumWorker.h"

#include "common/CardBounds.h"
#include "common/ThreadName.h"

#include <chrono>

namespace vk {

void MediumWorker::Job::WhileKept(const std::function<void()>& touch)
{
    std::lock_guard<std::mutex> guard(_lock);
    if (_kept)
        touch();
}

bool MediumWorker::Job::Ended()
{
    std::lock_guard<std::mutex> guard(_lock);
    return _done;
}

void MediumWorker::Job::End()
{
    std::lock_guard<std::mutex> guard(_lock);
    _done = true;
    _ended.notify_all();
}

bool MediumWorker::Job::EndsWithin(int waitMs)
{
    std::unique_lock<std::mutex> guard(_lock);
    // With the predicate, an End that came before the wait began still counts as ended.
    if (_ended.wait_for(guard, std::chrono::milliseconds(waitMs), [this] { return _done; }))
        return true;
    // Cleared under the lock, so any touch in progress has finished and no later touch runs.
    _kept = false;
    return false;
}

void MediumWorker::Start(Work work)
{
    Join();
    // If a worker that was let go is still stuck on the medium, the new one starts blocked and
    // _letGo is kept. Once that worker has ended, it is dropped.
    bool blocked = _letGo && !_letGo->Ended();
    if (!blocked)
        _letGo.reset();
    _job = std::make_shared<Job>(_wnd);
    // The thread holds its own shared_ptr to the job, so the job outlives the window's reset of
    // _job or _letGo.
    _t = std::thread([job = _job, work = std::move(work), blocked, name = _thread] {
        NameThisThread(name);
        work(*job, blocked);
        job->End();
    });
}

bool MediumWorker::Join()
{
    if (!_t.joinable())
        return true;
    // A worker not yet ended has nobody to report to, and works no further.
    _job->reports.Close();
    _job->cancel = true;
    if (_job->EndsWithin(CardBounds::WORKER_CLOSE_MS)) {
        _t.join();
        return true;
    }
    // Detached so that the later reassignment or destruction of _t does not terminate the program.
    _t.detach();
    _letGo = _job;
    return false;
}

} // namespace vk
