#include "dashrec/core/ProcessEnd.h"

#include "dashrec/core/CLogger.h"

#include <cstdio>
#include <unistd.h>

namespace vk {

void EndProcess(int status)
{
    // Only what the program printed: flushing every stream would wait on one
    // that a thread holds in a write to a card that stopped answering.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
}

void ExitToShell()
{
    Singleton<CLogger>::Inst()->Finalize();
    EndProcess(0);
}

} // namespace vk
