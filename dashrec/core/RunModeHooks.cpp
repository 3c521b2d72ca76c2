/*
 * Keeps a pointer to a hook table that RunMode dereferences on each call. It starts at
 * NOT_RUNNING, which answers false or LIVEVIEW, does nothing for requests and exits through
 * ExitToShell. SetRunModeHooks swaps in the run mode's table as one atomic store.
 */
#include "dashrec/core/RunModeHooks.h"

#include "dashrec/core/ProcessEnd.h"

#include <atomic>

namespace vk {

namespace {

const RunModeHooks NOT_RUNNING = {
    .isParkingMode = [] { return false; },
    .isSdCardOn = [] { return false; },
    .isConnectedToUsb = [] { return false; },
    .setMessageBox = [](int, WND::ID) {},
    .getMenuId = [](int) { return WND::LIVEVIEW; },
    .turnOnLcd = [] {},
    .pauseShowMenuTimer = [] {},
    .resumeShowMenuTimer = [] {},
    .updateSupercapVoltage = [] {},
    .batteryPlusDownSequence = [] {},
    .exitToShell = [] { ExitToShell(); },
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
