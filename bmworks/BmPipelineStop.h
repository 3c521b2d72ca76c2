#pragma once
// Takes a recording pipeline to NULL off the engine thread. A streaming
// thread stuck in a write that never returns (a card that stopped answering)
// holds the state change that would join it, and the engine loop must not
// wait there: it feeds both cameras and the live view, and stops the cameras
// on the way out.

#include <glib.h>
#include <gst/gst.h>

#include <memory>

// What the pipeline's callbacks reach (keep) lives until it is down; then
// down(data) runs on the engine thread. A pipeline that never comes down
// never runs it: whoever waits for it bounds the wait.
void BmStopPipeline(GstElement* pipeline, std::shared_ptr<void> keep, GSourceFunc down, gpointer data);
