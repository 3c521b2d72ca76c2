#include "bmworks/BmPipelineStop.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// A pipeline that stops at all stops in milliseconds, on a loaded machine
// well within this.
constexpr std::chrono::seconds kStopBound{2};

struct Stopping {
    std::mutex mutex;
    std::condition_variable done;
    bool stopped = false;
};

} // namespace

bool BmStopPipeline(GstElement* pipeline, std::shared_ptr<void> keep)
{
    auto stopping = std::make_shared<Stopping>();
    gst_object_ref(pipeline);
    std::thread stopper([pipeline, keep = std::move(keep), stopping]() mutable {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        keep.reset();
        std::lock_guard<std::mutex> lock(stopping->mutex);
        stopping->stopped = true;
        stopping->done.notify_all();
    });
    bool stopped;
    {
        std::unique_lock<std::mutex> lock(stopping->mutex);
        stopped = stopping->done.wait_for(lock, kStopBound, [&] { return stopping->stopped; });
    }
    if (stopped)
        stopper.join();
    else
        stopper.detach();
    return stopped;
}
