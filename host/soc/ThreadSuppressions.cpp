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
// - deadlock:libgstreamer-1.0.so: a cycle one of whose locks is taken inside
//   GStreamer, or inside program code GStreamer calls directly (the
//   program's own elements, pad probes): its pads' and tasks' locks, which
//   its own state changes keep in order;
// - mutex:libx265.so: misuse of a lock inside libx265 (its global locks,
//   destroyed at exit while an encoder of the never-stopped engine still
//   runs);
// - thread:libx264.so: a thread libx264 started and did not join (its
//   workers, when an encoder is closed as the program ends).
extern "C" const char* __tsan_default_suppressions()
{
    return "deadlock:libavcodec.so\n"
           "deadlock:libgstreamer-1.0.so\n"
           "mutex:libx265.so\n"
           "thread:libx264.so\n";
}
