#pragma once
// A recording is written into a pre-allocated file that keeps its size and
// clusters, so a slot re-used by a shorter recording still holds the older
// one's bytes past the new file's end: MP4 readers then take the file for a
// truncated one. Once the muxer has finished a file, a `free` box laid over
// those bytes makes the box structure run to the slot's end; the file never
// grows and is never truncated.

#include "bmworks/BmTypes.h"

#include <gst/gst.h>

namespace BmSlotTail {

// For splitmuxsink's "splitmuxsink-fragment-closed", on the thread that
// closed the file: covers its tail, unless the power-down stopped the type's
// sink, after which nothing more is written to its file.
void FileClosed(RecordType type, GstMessage* message);

// Covers what lies past the file's own top-level boxes with one `free` box.
// 0 when covered or nothing is left to cover (a file that runs to its end, a
// device), -1 when the file cannot be read as a whole MP4 or not written.
int Cover(const char* path);

} // namespace BmSlotTail
