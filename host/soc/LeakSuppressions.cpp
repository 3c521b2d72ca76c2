// Leaks that belong to the host's libraries, not to the program. Read by the
// sanitizers in the sanitizer build only; compiled into each program so that
// they replace the runtime's empty defaults.

// A program that never runs GLib's code (a byte parser's fuzz target) may
// choose its options by defining this: the full stacks below cost ten times
// as much at every allocation.
extern "C" __attribute__((weak)) const char* dashrec_asan_options();

// Full stacks for allocations, so that a block GLib made while loading is
// known by its loader frame (GLib has no frame pointers).
extern "C" const char* __asan_default_options()
{
    return dashrec_asan_options != nullptr ? dashrec_asan_options() : "fast_unwind_on_malloc=0";
}

// Each matches a frame anywhere in a leaked block's allocation stack:
// - the dynamic loader running a shared library's initialisers, at start-up
//   or when GStreamer loads a plugin (GLib drops its first quark block when
//   GStreamer outgrows it). It hides whatever a library's initialiser
//   allocates and never frees; the program's own code never runs there.
// - libx265 opening an encoder: it keeps a copy of its settings and two of
//   their strings past x265_encoder_close. It hides any block allocated
//   while an encoder opens; an encoder the program never closes is still
//   reported by its codec context, which is allocated before.
// - libx265 reading a setting of the settings text that libavcodec hands it:
//   it copies a string setting (the thread pools) into a block nothing frees.
//   It hides any block allocated while x265 parses one setting.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:^_dl_init$\n"
           "leak:^x265_encoder_open\n"
           "leak:^x265_param_parse$\n";
}
