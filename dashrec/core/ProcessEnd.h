#pragma once

namespace vk {

// Ends the process with `status` after flushing standard output. Static
// destruction is skipped on purpose: the singletons own threads that a run mode
// may leave running, and destroying a running std::thread aborts the program.
[[noreturn]] void EndProcess(int status);

// Ends the program for the launcher's shell with status 0, the card log closed
// and the file systems synced first (a card that does not answer is waited
// for a few seconds at most): the way out of a failed assertion, of a run
// mode and of a format that the launcher completes.
[[noreturn]] void ExitToShell();

// Ends the program once a failed assertion's report is logged: a second's
// wait, then ExitToShell.
[[noreturn]] void EndAfterAssertion(const char* report);

} // namespace vk
