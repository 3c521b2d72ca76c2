/*
 * Runs the HDMI test. Initialize starts the engine in HDMI mode on the front camera at F30 with
 * HDR, installs the NoFileName, IgnoreError and IgnoreMotion callbacks, and prepares a 480 x 320
 * resource. Start brings up the MCU and disables its watchdog after two seconds.
 */
#include "dashrec/modes/CMainHdmi.h"

#include "bmworks/bmworks.h"
#include "dashrec/core/SystemClock.h"
#include "dashrec/devices/Micom.h"
#include "dashrec/modes/NoRecording.h"
#include "dashrec/ui/Resource.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace vk {

void CMainHdmi::Initialize(bool)
{
    BmWorks* engine = BmWorks::Inst();
    engine->mHdmiMode = true;
    engine->Init(nullptr);
    engine->SetWallClock(WallClockSeconds);
    engine->SetFps(F30);
    engine->SetHdr(true);
    engine->SetNewFileNameCallback(NoFileName);
    engine->SetErrorCallback(IgnoreError);
    engine->SetMotionDetectCallback(IgnoreMotion);
    engine->Start(Front);
    engine->RunVideoOut(Front);
    Singleton<Resource>::Inst()->Init(480, 320, true);
}

void CMainHdmi::Start()
{
    Micom* micom = Singleton<Micom>::Inst();
    micom->Start();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    micom->SendWDTDisable();
    // This loop never ends, so Start never returns in this mode. It prints a counter every ten
    // seconds.
    for (int count = 0;; ++count) {
        std::printf("HDMI test %d\n", count);
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::seconds(10));
    }
}

} // namespace vk
