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
// old one to end at its limit, as the player's would. A result given up on is
// not checked: the run says at its end how many there were.
constexpr guint kResultWaitMsec = 150;

// A discoverer given up on, left to end by itself.
struct GivenUp {
    GstDiscoverer* discoverer;
    gint64 startUsec;
};

// What the run saw and what it did not, said at its end.
struct Tally {
    unsigned discoveries = 0;
    unsigned givenUp = 0;
    // Of those given up: ended with a result since, or at the time limit.
    unsigned endedLate = 0;
    unsigned timedOut = 0;
    gint64 slowestUsec = 0;     // of the results checked
    gint64 slowestLateUsec = 0; // of the results given up on
};

// Discoveries run as the player's do (asynchronously, the result handed to
// BmDemux from the "discovered" signal, the discoverer released once
// "finished"), on a main context of this thread's own, iterated only while
// the harness waits for a result.
struct Discoveries {
    GMainContext* context = nullptr;
    GstDiscoverer* current = nullptr;
    std::vector<GivenUp> waiting; // left to end at their limit
    std::vector<GstDiscoverer*> finished;
    BmDemux demux;
    bool ended = false;
    Tally tally;
};

std::vector<GivenUp>::iterator FindWaiting(Discoveries& discoveries, GstDiscoverer* discoverer)
{
    return std::find_if(discoveries.waiting.begin(), discoveries.waiting.end(),
                        [discoverer](const GivenUp& given) { return given.discoverer == discoverer; });
}

void gOnDiscovered(GstDiscoverer* discoverer, GstDiscovererInfo* info, GError* error, gpointer data)
{
    auto* discoveries = static_cast<Discoveries*>(data);
    if (discoverer == discoveries->current) {
        discoveries->demux.OnDiscovered(info, error);
        discoveries->ended = true;
        return;
    }
    auto given = FindWaiting(*discoveries, discoverer);
    if (given == discoveries->waiting.end())
        return;
    Tally& tally = discoveries->tally;
    if (gst_discoverer_info_get_result(info) == GST_DISCOVERER_TIMEOUT) {
        tally.timedOut++;
        return;
    }
    tally.endedLate++;
    tally.slowestLateUsec = std::max(tally.slowestLateUsec, g_get_monotonic_time() - given->startUsec);
}

// Released outside its own signal, before the next discovery.
void gOnFinished(GstDiscoverer* discoverer, gpointer data)
{
    auto* discoveries = static_cast<Discoveries*>(data);
    auto given = FindWaiting(*discoveries, discoverer);
    if (given != discoveries->waiting.end()) {
        discoveries->waiting.erase(given);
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

Discoveries& TheDiscoveries();

// On standard error, which libFuzzer leaves open.
void SayWhatWasNotSeen()
{
    const Tally& tally = TheDiscoveries().tally;
    std::fprintf(stderr,
                 "mp4_fuzz: %u discoveries, the slowest checked in %lld ms; %u given up after %u ms, not checked: "
                 "%u ended with a result later (the slowest in %lld ms), %u at the discoverer's time limit, "
                 "%u still running at the end\n",
                 tally.discoveries, static_cast<long long>(tally.slowestUsec / 1000), tally.givenUp, kResultWaitMsec,
                 tally.endedLate, static_cast<long long>(tally.slowestLateUsec / 1000), tally.timedOut,
                 tally.givenUp - tally.endedLate - tally.timedOut);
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
        std::atexit(SayWhatWasNotSeen);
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
    const gint64 startUsec = g_get_monotonic_time();
    if (!gst_discoverer_discover_uri_async(discoveries.current, uri.c_str()))
        std::abort();
    GSource* wait = g_timeout_source_new(kResultWaitMsec);
    g_source_set_callback(wait, gGiveUp, &discoveries, nullptr);
    g_source_attach(wait, discoveries.context);
    while (!discoveries.ended)
        g_main_context_iteration(discoveries.context, TRUE);
    Tally& tally = discoveries.tally;
    tally.discoveries++;
    if (g_source_is_destroyed(wait)) {
        tally.givenUp++;
        discoveries.waiting.push_back({discoveries.current, startUsec});
        NewDiscoverer(discoveries);
    } else {
        tally.slowestUsec = std::max(tally.slowestUsec, g_get_monotonic_time() - startUsec);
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
