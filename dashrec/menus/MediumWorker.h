#pragma once
// A window's worker on a backup medium, which a medium that does not answer
// holds for good. The window waits for it a bound at most as it closes, and
// then lets it go: the worker shares only its job with the window, so one let
// go never touches it. Until a worker let go has ended, the next one is told
// it is blocked and must leave the medium alone: at most one is held.

#include "dashrec/menus/WorkerReports.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vk {

class MediumWorker {
public:
    // What the window and its worker share, owned by both.
    class Job {
    public:
        explicit Job(WND::ID wnd) : reports(wnd) {}

        // Runs `touch` (on the window) only while the window keeps this
        // worker; the window lets it go only between two such calls.
        void WhileKept(const std::function<void()>& touch);
        bool Ended();

        WorkerReports reports;
        // The window no longer wants the work: it stops at its next step.
        std::atomic<bool> cancel { false };

    private:
        friend class MediumWorker;
        void End();
        // Whether the worker ended within `waitMs`; if not, it is let go.
        bool EndsWithin(int waitMs);

        std::mutex _lock;
        std::condition_variable _ended;
        bool _done = false;
        bool _kept = true;
    };
    // `blocked`: a worker let go still waits on the medium.
    using Work = std::function<void(Job& job, bool blocked)>;

    MediumWorker(WND::ID wnd, const char* thread) : _wnd(wnd), _thread(thread) {}
    ~MediumWorker() { Join(); }

    // Starts `work` after the last worker was joined or let go.
    void Start(Work work);
    // The last worker's job; valid once one started.
    Job& Current() { return *_job; }
    // Waits for the last worker CardBounds::WORKER_CLOSE_MS at most; false
    // when it had not ended then and was let go. Its reports close first.
    bool Join();

private:
    const WND::ID _wnd;
    const char* const _thread;
    std::thread _t;
    std::shared_ptr<Job> _job; // the last worker's
    std::shared_ptr<Job> _letGo; // a worker let go, until it has ended
};

} // namespace vk
