#include "dashrec/core/RunModeHooks.h"

#include <atomic>

namespace vk {

namespace {

const RunModeHooks NOT_RUNNING = {
    [] { return false; },
    [] { return false; },
    [] { return false; },
    [](int, WND::ID) {},
    [](int) { return WND::LIVEVIEW; },
    [] {},
    [] {},
    [] {},
    [] {},
    [] {},
};

// Set on the main thread, read by the device threads too.
std::atomic<const RunModeHooks*> gHooks { &NOT_RUNNING };

} // namespace

void SetRunModeHooks(const RunModeHooks* hooks)
{
    gHooks = hooks;
}

const RunModeHooks& RunMode()
{
    return *gHooks.load();
}

} // namespace vk
