// Linked into every fuzz target in place of the program's end after a failed
// assertion (dashrec/core/AssertionEnd.cpp), which ends with status 0 and
// logs its report to the standard output libFuzzer closes: the fuzzer would
// count a pass and keep no input. Here the report goes to standard error and
// the run aborts, a crash whose input libFuzzer saves.

#include "dashrec/core/ProcessEnd.h"

#include <cstdio>
#include <cstdlib>

namespace vk {

void EndAfterAssertion(const char* report)
{
    std::fputs(report, stderr);
    std::abort();
}

} // namespace vk
