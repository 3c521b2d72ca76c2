#pragma once
// The SD card stops answering (the stand-in's hang marker) until lifted: by
// the test, or at the latest after liftMs, so that a program held on it
// meets the checks after all.

#include "tests/support/TestSupport.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace menutest {

class CardHang {
public:
    explicit CardHang(int liftMs)
    {
        testsupport::WriteFile(Marker(), "");
        _lifter = std::thread([this, liftMs] {
            std::unique_lock<std::mutex> lock(_mutex);
            _cond.wait_for(lock, std::chrono::milliseconds(liftMs), [this] { return _lifted; });
            unlink(Marker().c_str());
        });
    }
    ~CardHang() { Lift(); }

    void Lift()
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _lifted = true;
        }
        _cond.notify_all();
        if (_lifter.joinable())
            _lifter.join();
    }

private:
    static std::string Marker() { return std::string(std::getenv("DASHREC_HOST_DIR")) + "/card.hangs"; }

    std::mutex _mutex;
    std::condition_variable _cond;
    bool _lifted = false;
    std::thread _lifter;
};

} // namespace menutest
