#include "dashrec/core/ProcessEnd.h"

#include "dashrec/core/CLogger.h"

#include <cstdio>
#include <unistd.h>

namespace vk {

void EndProcess(int status)
{
    std::fflush(nullptr);
    _exit(status);
}

void ExitToShell()
{
    Singleton<CLogger>::Inst()->Finalize();
    EndProcess(0);
}

} // namespace vk
