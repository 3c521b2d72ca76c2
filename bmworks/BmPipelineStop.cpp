/*
 * Brings a pipeline to NULL on a detached thread, then posts down(data) to the engine thread.
 */
#include "bmworks/BmPipelineStop.h"

#include "bmworks/BmPost.h"

#include <thread>

void BmStopPipeline(GstElement* pipeline, std::shared_ptr<void> keep, GSourceFunc down, gpointer data)
{
    // The thread's own reference keeps the pipeline alive after the caller drops theirs.
    gst_object_ref(pipeline);
    std::thread([pipeline, keep = std::move(keep), down, data]() mutable {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        keep.reset();
        BmPost(down, data);
    }).detach();
}
