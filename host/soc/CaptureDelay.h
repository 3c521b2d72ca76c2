#pragma once
// A loaded machine holding up the synthetic cameras, for tests.

#include <chrono>

namespace soc {

// Every capture thread waits this long from now before it draws again: the
// frames of the ticks it misses are never made, and the first one after is
// drawn late but stamped with its own tick, as a sensor's are.
void DelayCaptures(std::chrono::milliseconds delay);

} // namespace soc
