#pragma once
// What the device services, the window framework and the menus ask of the
// normal run mode above them. The run mode hands these in when it is made, as
// the media engine is handed its callbacks, so that nothing below it names
// it; until then (and in the service modes) the answers are those of a
// recorder that is not running: not parked, no card in use, no USB host, the
// requests do nothing, and the end is the plain ExitToShell.

#include "dashrec/core/MessageIds.h"

namespace vk {

// Several hooks share a type: a table of them names each one it sets
// (.isParkingMode = ...), in this order, so that two swapped cannot pass
// unseen; the compiler refuses one out of order and warns of one left out.
struct RunModeHooks {
    bool (*isParkingMode)();
    bool (*isSdCardOn)();
    bool (*isConnectedToUsb)();
    // The message box shows `text` (a STR::ID), then opens `next`.
    void (*setMessageBox)(int text, WND::ID next);
    // The window `depth` levels down the menu stack (counted back when negative).
    WND::ID (*getMenuId)(int depth);
    void (*turnOnLcd)();
    void (*pauseShowMenuTimer)();
    void (*resumeShowMenuTimer)();
    // Power loss, from the supply monitor's thread.
    void (*updateSupercapVoltage)();
    void (*batteryPlusDownSequence)();
    // Ends the program for the launcher's shell (it does not return), what
    // the run started stopped first.
    void (*exitToShell)();
};

// `hooks` must outlive the program (a constant of the run mode).
void SetRunModeHooks(const RunModeHooks* hooks);
const RunModeHooks& RunMode();

} // namespace vk
