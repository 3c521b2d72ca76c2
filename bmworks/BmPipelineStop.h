#pragma once
// Takes a recording pipeline to NULL off the engine thread and waits for it
// a bounded time. A streaming thread stuck in a write that never returns (a
// card that stopped answering) holds the state change that would join it,
// and the engine loop that waits there feeds both cameras and the live view.

#include <gst/gst.h>

#include <memory>

// What the pipeline's callbacks reach (keep) lives until it is down. False
// when it was not down within the bound: it goes on stopping on its own.
bool BmStopPipeline(GstElement* pipeline, std::shared_ptr<void> keep);
