/*
 * Nested BmNaming scopes set this thread's current file and restore the outer one; an atomic
 * counter pre-increments, so recording numbers start at 1.
 */
#include "bmworks/BmNaming.h"

#include <atomic>

namespace {

thread_local BmFileOfRecording tNamed;
std::atomic<uint64_t> gLastRecording{0};

} // namespace

BmNaming::BmNaming(BmFileOfRecording file) : mOuter(tNamed)
{
    tNamed = file;
}

BmNaming::~BmNaming()
{
    tNamed = mOuter;
}

BmFileOfRecording BmNaming::Current()
{
    return tNamed;
}

uint64_t BmNaming::NewRecording()
{
    return ++gLastRecording;
}
