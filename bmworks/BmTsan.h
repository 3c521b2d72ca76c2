#pragma once
// Hand-overs the thread sanitizer cannot see. GLib and GStreamer pass a
// buffer, a posted call or a memory's owner between threads through futexes
// of their own, which the sanitizer does not know as locks. Marking the
// hand-over on the object itself orders what the giving thread wrote before
// it with what the taking thread reads after it, for that object alone.
// Outside a thread-sanitizer build both compile to nothing.

#if defined(__SANITIZE_THREAD__)
#define BM_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define BM_TSAN 1
#endif
#endif

#ifdef BM_TSAN
#include <sanitizer/tsan_interface.h>

// On the giving thread, once the object is whole and before it leaves.
inline void BmHandOver(const void* object)
{
    __tsan_release(const_cast<void*>(object));
}

// On the taking thread, before it looks at the object.
inline void BmTakeOver(const void* object)
{
    __tsan_acquire(const_cast<void*>(object));
}
#else
inline void BmHandOver(const void*) {}
inline void BmTakeOver(const void*) {}
#endif
