#pragma once
// The run mode in the sandbox, driven through its handlers: what it posts is
// taken from the bus, the timers it arms are read from the timer service, the
// card comes and goes as loop devices, and the paths that end the program run
// in a child process whose end the test observes.

#include "dashrec/core/MessageIds.h"
#include "dashrec/core/ipc.h"
#include "dashrec/dvr/CMainDvr.h"
#include "tests/devices/BusMessages.h"
#include "tests/support/TestSupport.h"

#include <functional>
#include <string>
#include <vector>

namespace runmode {

using devtest::Posted;
using vk::CMainDvr;
using vk::Singleton;
namespace WND = vk::WND;
namespace WM = vk::WM;
namespace TIMER = vk::TIMER;

using testsupport::CardTool;
using testsupport::Count;
using testsupport::ReadFile;
using testsupport::Shell;
using testsupport::ShimLog;
using testsupport::Source;
using testsupport::WaitFor;

// Everything the handler just posted on the bus.
inline std::vector<Posted> Drain()
{
    return devtest::TakePosted(50);
}
// Milliseconds left of one of the run mode's own timers; -1 when not armed.
long long Armed(vk::TIMER::ID id);
// Sends one message straight to a handler, as the loop would.
ipc_msg_t Message(int wnd, int cmd, int param1 = 0, int param2 = 0);
void FireTimer(vk::TIMER::ID id);

// The SD card: an image laid out by the card formatter ("" leaves it blank).
void InsertCard(const std::string& layout);
void RemoveCard();
// The launcher's (or hot-plug's) mount of the card partition.
void MountCard();

// The sandbox as the board lays it out, the working folder holding rsc/, the
// engine replaying pre-encoded video, and the log, the preferences (at their
// defaults) and sound up as start-up leaves them.
void PrepareStartUp();
// PrepareStartUp with the card as the recording medium.
void PrepareBoard();
// Brings the recorder up as start-up does, with the bus empty afterwards.
vk::CMainDvr* InitializeRecorder();

// Runs the recorder's loop until EXIT ends it: EXIT is posted, once `ready`
// holds (or has not come in 10 s), until the loop has returned.
void RunUntilExit(vk::CMainDvr* dvr, const std::function<bool()>& ready);

// Runs `body` in a child process that must end itself; its standard output
// and error go to "/tmp/child.log", its console is silent and never ends, as
// the board's. The parent runs `beside` meanwhile: peers with threads start
// only after the fork, which copies no thread and so no lock a thread of the
// parent held. Returns the exit status, or -1 when it ended on a signal, did
// not end within `timeoutMs` (a hang bound: HangBound) or its log reports a
// fault (a failed assertion, which ends the program with status 0, a crash or
// a sanitizer's report), which also fails the case as a fault.
int RunInChild(const std::function<void()>& body, const std::function<void()>& beside = {}, int timeoutMs = 30000);
// The MCU's serial line is bound: the board simulator of the parent is up.
bool WaitForMcuLine();

} // namespace runmode
