// What the thread sanitizer build leaves unchecked, and why. Compiled into
// each program, as the leak list.

// GLib and GStreamer hand buffers, objects and queue nodes between their
// threads through futexes and atomics that the sanitizer cannot see in
// these uninstrumented libraries (pthread locks, theirs and the program's,
// it does see): the copies, fills, allocations and frees they make through
// the C library would look unguarded. The sanitizer can only leave such
// calls unchecked for every caller at once. Naming the libraries
// (called_from_lib) would also drop the pthread locks GLib takes for
// GStreamer's streaming threads, and every element would then look used
// before it was made; ignore_noninstrumented_modules knows no module as
// instrumented on Linux, so it covers the program as well and besides
// silences every report raised inside an intercepted call (lock misuse,
// lock-order cycles, threads left unjoined).
//
// So no intercepted C library call records the memory it touches. What this
// can hide: a race one side of which is such a call, the program's own
// included (memcpy, memset, strlen, a read into a buffer, a free or delete
// of a block another thread still uses), or code run from inside one (the
// body of a std::call_once). Races between the program's own loads and
// stores are all reported, and every lock is seen. A longer access history
// keeps the stack of a race's earlier access.
extern "C" const char* __tsan_default_options()
{
    return "ignore_interceptors_accesses=1 history_size=4 second_deadlock_stack=1";
}

// Reports about the libraries' own locks and threads. Each line matches a
// frame anywhere in the report's stacks, so it hides:
// - deadlock:libavcodec.so: a lock-order cycle one of whose locks is taken
//   inside libavcodec (its decoding threads against GStreamer's decoder);
// - deadlock:libgstplayback.so: a cycle one of whose locks is taken inside
//   the playback bins (decodebin, uridecodebin, playbin): their own locks
//   against the stream locks of the pads they add, which GStreamer keeps in
//   order; it hides as well a cycle through a lock the program takes in a
//   callback those bins call (pad-added, autoplug);
// - deadlock:gst_pad_pause_task: a cycle in which a state change pauses a
//   pad's task while that task, holding its stream lock, waits for the
//   element's state lock (typefind's task in a discoverer); it hides any
//   cycle one of whose locks is taken where a pad's task is paused.
// - mutex:libx265.so: misuse of a lock inside libx265 (its global locks,
//   destroyed at exit while an encoder of the never-stopped engine still
//   runs);
// - thread:libx264.so: a thread libx264 started and did not join (its
//   workers, when an encoder is closed as the program ends).
// The libraries have no symbols but for what they export, so a cycle can
// only be named by a library or an exported function in its stacks; a cycle
// through the program's own locks in the recording pipelines (pad probes,
// appsrc callbacks) is reported.
extern "C" const char* __tsan_default_suppressions()
{
    return "deadlock:libavcodec.so\n"
           "deadlock:libgstplayback.so\n"
           "deadlock:gst_pad_pause_task\n"
           "mutex:libx265.so\n"
           "thread:libx264.so\n";
}
