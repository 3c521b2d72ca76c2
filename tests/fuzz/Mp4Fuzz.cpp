// libFuzzer target: any file as a recording played back from the card: the
// walk of its top-level boxes that refuses a file holding no whole recording,
// then what the player takes from its discovery (duration, video codec and
// size), the parsers being GStreamer's own. It runs the discoverer's pipeline
// because that is the parser: a file the walk lets through reaches the
// program only as what the discoverer makes of it.

#include "GstStart.h"
#include "InputFile.h"

#include "bmworks/BmBoxes.h"
#include "bmworks/BmDemux.h"

#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A discovery that ends takes 4 ms here at the median and up to some 120 on
// one busy core. But GStreamer 1.22 loses a demuxer's error now and then
// (decodebin drops an error posted while it still sets the demuxer up), and
// such a discovery ends only at the discoverer's own time limit, a second at
// the least; on some inputs in one discovery of three. So the harness waits
// this long for the result, then goes on with a new discoverer and leaves the
// old one to end at its limit, as the player's would.
constexpr guint kResultWaitMsec = 150;

// Discoveries run as the player's do (asynchronously, the result handed to
// BmDemux from the "discovered" signal, the discoverer released once
// "finished"), on a main context of this thread's own, iterated only while
// the harness waits for a result.
struct Discoveries {
    GMainContext* context = nullptr;
    GstDiscoverer* current = nullptr;
    std::vector<GstDiscoverer*> waiting; // left to end at their limit
    std::vector<GstDiscoverer*> finished;
    BmDemux demux;
    bool ended = false;
};

void gOnDiscovered(GstDiscoverer* discoverer, GstDiscovererInfo* info, GError* error, gpointer data)
{
    auto* discoveries = static_cast<Discoveries*>(data);
    if (discoverer != discoveries->current)
        return;
    discoveries->demux.OnDiscovered(info, error);
    discoveries->ended = true;
}

// Released outside its own signal, before the next discovery.
void gOnFinished(GstDiscoverer* discoverer, gpointer data)
{
    auto* discoveries = static_cast<Discoveries*>(data);
    auto& waiting = discoveries->waiting;
    auto left = std::find(waiting.begin(), waiting.end(), discoverer);
    if (left != waiting.end()) {
        waiting.erase(left);
        discoveries->finished.push_back(discoverer);
    }
}

gboolean gGiveUp(gpointer data)
{
    static_cast<Discoveries*>(data)->ended = true;
    return G_SOURCE_REMOVE;
}

// libde265's decoder (of the host's GStreamer plugins; decodebin takes it
// for the H.265 forms libavcodec's refuses) writes past its own buffers on
// some of them: a fault of that library, not the program's, that would end
// every run here. The discoverer is left without it.
void LeaveOutLibde265()
{
    GstPluginFeature* decoder = gst_registry_lookup_feature(gst_registry_get(), "libde265dec");
    if (decoder == nullptr)
        return;
    gst_plugin_feature_set_rank(decoder, GST_RANK_NONE);
    gst_object_unref(decoder);
}

void NewDiscoverer(Discoveries& discoveries)
{
    discoveries.current = gst_discoverer_new(GST_SECOND, nullptr);
    if (discoveries.current == nullptr)
        std::abort();
    g_signal_connect(discoveries.current, "discovered", G_CALLBACK(gOnDiscovered), &discoveries);
    g_signal_connect(discoveries.current, "finished", G_CALLBACK(gOnFinished), &discoveries);
    gst_discoverer_start(discoveries.current);
}

Discoveries& TheDiscoveries()
{
    static Discoveries* discoveries = [] {
        fuzz::StartGStreamer();
        LeaveOutLibde265();
        auto* made = new Discoveries;
        made->context = g_main_context_new();
        g_main_context_push_thread_default(made->context);
        NewDiscoverer(*made);
        return made;
    }();
    return *discoveries;
}

void ReleaseFinished(Discoveries& discoveries)
{
    for (GstDiscoverer* discoverer : discoveries.finished) {
        gst_discoverer_stop(discoverer);
        g_object_unref(discoverer);
    }
    discoveries.finished.clear();
}

void Discover(Discoveries& discoveries, const std::string& path)
{
    ReleaseFinished(discoveries);
    std::string uri = "file://" + path;
    discoveries.ended = false;
    if (!gst_discoverer_discover_uri_async(discoveries.current, uri.c_str()))
        std::abort();
    GSource* wait = g_timeout_source_new(kResultWaitMsec);
    g_source_set_callback(wait, gGiveUp, &discoveries, nullptr);
    g_source_attach(wait, discoveries.context);
    while (!discoveries.ended)
        g_main_context_iteration(discoveries.context, TRUE);
    if (g_source_is_destroyed(wait)) {
        discoveries.waiting.push_back(discoveries.current);
        NewDiscoverer(discoveries);
    } else {
        g_source_destroy(wait);
    }
    g_source_unref(wait);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    TheDiscoveries();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = fuzz::WriteInputFile(data, size);
    // As the player's discovery: a file the walk refuses never reaches the discoverer.
    if (!BmBoxes::HoldsRecording(path.c_str()))
        return 0;
    Discoveries& discoveries = TheDiscoveries();
    discoveries.demux.mDurationMsec = -1;
    Discover(discoveries, path);
    // A duration either unknown (-1) or one the player can count to.
    if (discoveries.demux.mDurationMsec < -1)
        std::abort();
    return 0;
}
