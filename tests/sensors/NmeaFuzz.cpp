// libFuzzer target: arbitrary bytes on the GPS line, through the framer, the
// validity test and every parser (the service modes' set), with the satellite
// report on so that it runs too.

#include "dashrec/core/MessageQueue.h"
#include "dashrec/devices/GPS.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

vk::GPS* Receiver()
{
    static vk::GPS* gps = [] {
        vk::UIQueue::Inst()->Init();
        // The bus handles live for the process; closed at exit, before the leak check.
        std::atexit([] { vk::UIQueue::Inst()->Finalize(); });
        vk::GPS* receiver = vk::Singleton<vk::GPS>::Inst();
        // Once: the clock is set once per parser, and that waits 100 ms.
        receiver->Init(true);
        receiver->SetSendSateliiteInfo();
        // The per-satellite messages wait 10 ms each: too slow for fuzzing.
        receiver->DisableSendMeesageToApp();
        return receiver;
    }();
    return gps;
}

// The bus is read away after every sentence, as the main loop would, so that
// it never reaches the bound of what it holds for a busy reader.
void DrainBus()
{
    ipc_msg_t msg;
    while (vk::UIQueue::Inst()->RecvMessage(msg, 0) > 0) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    vk::GPS* gps = Receiver();
    for (size_t i = 0; i < size; ++i) {
        gps->HandleByte(static_cast<char>(data[i]));
        if (data[i] == '\n')
            DrainBus();
    }
    return 0;
}
