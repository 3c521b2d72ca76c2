#pragma once
// Holds the calling thread for `ms` milliseconds, a signal or not.

#include <chrono>
#include <thread>

inline void SleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
