#pragma once
// For the fuzz targets that run GStreamer: its start is left out of the leak
// check. GLib's library initialiser, gst_init and every plugin's keep blocks
// that GLib later drops; the program's leak list knows them by frames only a
// full unwinder reaches, and full stacks at every allocation cost these
// targets ten times their runs. So the check looks away on this thread from
// before any library's initialiser runs until every plugin is loaded (none
// is loaded during a run then), and the runs unwind by frame pointers.

#include <gst/gst.h>
#include <sanitizer/lsan_interface.h>

extern "C" void __asan_init();

namespace fuzz {

// Before the libraries' initialisers: an entry of the program's own
// .preinit_array, which the dynamic loader runs first. The sanitizer is
// started here if its own entry has not run yet.
inline void LookAwayFromTheStart()
{
    __asan_init();
    __lsan_disable();
}

__attribute__((section(".preinit_array"), used)) inline void (*const gLookAway)() = LookAwayFromTheStart;

// GStreamer started and every plugin loaded; the leak check looks again.
inline void StartGStreamer()
{
    gst_init(nullptr, nullptr);
    GList* plugins = gst_registry_get_plugin_list(gst_registry_get());
    for (GList* plugin = plugins; plugin != nullptr; plugin = plugin->next) {
        if (GstPlugin* loaded = gst_plugin_load(GST_PLUGIN(plugin->data)))
            gst_object_unref(loaded);
    }
    gst_plugin_list_free(plugins);
    __lsan_enable();
}

} // namespace fuzz
