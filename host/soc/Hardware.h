#pragma once
// The chip's own blocks (a sensor, a hardware encoder) work beside the
// board's processor whatever the program keeps it busy with; the host
// threads that stand in for them must not wait behind the program's.

namespace soc {

// Gives the calling thread precedence over the program's threads (nice -10)
// where the process may raise it (as root); otherwise it stays as it was.
void RunAsHardware();

} // namespace soc
