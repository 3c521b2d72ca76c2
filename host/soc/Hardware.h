#pragma once
// The chip's own blocks (a sensor, a hardware encoder) work beside the
// board's processor whatever the program keeps it busy with; the host
// threads that stand in for them must not wait behind the program's.

#include <cstddef>

namespace soc {

// Gives the calling thread precedence over the program's threads (nice -10)
// where the process may raise it (as root); otherwise it stays as it was.
void RunAsHardware();

// What a block does with the pixels (a sensor draws its picture, the 2D
// engine turns one, the display shows one) is done outside the thread
// sanitizer's checks: a byte at a time under them it takes more of the
// processor than the program has, where on the board it takes none. These
// record, in a sanitized build, that the calling thread read or wrote the
// bytes; elsewhere they do nothing. A block notes each plane's first line:
// every reader of a whole picture reads it, so a race on a picture between a
// block and the program is still reported, and noting all of it would cost
// as much as the drawing.
void NoteBlockRead(const void* at, size_t size);
void NoteBlockWrite(const void* at, size_t size);

// Marks a function that does a block's work on pixels, outside those checks.
#define SOC_BLOCK_WORK __attribute__((no_sanitize("thread")))

} // namespace soc
