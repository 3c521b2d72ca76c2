// libFuzzer target whose one check is the program's assertion, failed by an
// input that begins with "ASSERT": it shows that a fuzz target's failed
// assertion is a crash whose input is kept, as any other fault is.

#include "dashrec/core/SDDebug.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const char kFailing[] = "ASSERT";
    const size_t length = sizeof(kFailing) - 1;
    VK_ASSERT(size < length || std::memcmp(data, kFailing, length) != 0);
    return 0;
}
