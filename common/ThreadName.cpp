/*
 * Cuts the name to 15 characters, since pthread_setname_np refuses longer ones.
 */
#include "common/ThreadName.h"

#include <pthread.h>

void NameThisThread(const std::string& name)
{
    constexpr size_t KEPT = 15;
    pthread_setname_np(pthread_self(), name.substr(0, KEPT).c_str());
}
