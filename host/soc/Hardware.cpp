/*
 * Gives the host threads that stand in for chip blocks their precedence, and passes the blocks'
 * pixel reads and writes to the thread sanitizer only in a sanitized build.
 */
#include "host/soc/Hardware.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

void soc::RunAsHardware()
{
    // A failure, as for a process not allowed to raise its priority, is ignored.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), -10);
}

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_read_range(void* at, unsigned long size);
extern "C" void __tsan_write_range(void* at, unsigned long size);

void soc::NoteBlockRead(const void* at, size_t size)
{
    __tsan_read_range(const_cast<void*>(at), size);
}

void soc::NoteBlockWrite(const void* at, size_t size)
{
    __tsan_write_range(const_cast<void*>(at), size);
}
#else
void soc::NoteBlockRead(const void*, size_t) {}

void soc::NoteBlockWrite(const void*, size_t) {}
#endif
