// The end of the program after a failed assertion, alone in its file: a
// program that must see the failure as a crash (the fuzz targets, whose
// fuzzer counts an end with status 0 as a pass and keeps no input) links its
// own definition, and then this one is never taken from the library.

#include "dashrec/core/ProcessEnd.h"

#include <unistd.h>

namespace vk {

void EndAfterAssertion(const char* report)
{
    (void)report; // already logged
    sleep(1);
    ExitToShell();
}

} // namespace vk
