#include "host/soc/Hardware.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

void soc::RunAsHardware()
{
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), -10);
}
