// libFuzzer target: arbitrary bytes from the MCU, through the receiver's
// framing and every frame's handling, as the receiver hands them over byte
// by byte from its serial line.

#include "dashrec/devices/Micom.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using vk::Micom;

std::vector<uint8_t> TemperatureFrame(uint16_t ad)
{
    std::vector<uint8_t> frame = { 'H', 'L', Micom::MICOM_CMD_TEMPERATURE, uint8_t(ad >> 8), uint8_t(ad & 0xFF), 0 };
    frame[5] = Micom::MakeCheckSum(frame.data(), frame.size());
    return frame;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static uint16_t mark = 0;
    Micom* micom = vk::Singleton<Micom>::Inst();
    // Five bytes that cannot start a frame end any frame the input left open,
    // so the marking frame after them is taken whatever came before.
    std::vector<uint8_t> bytes(data, data + size);
    bytes.insert(bytes.end(), 5, 0);
    mark = static_cast<uint16_t>(mark + 1);
    std::vector<uint8_t> frame = TemperatureFrame(mark);
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    for (uint8_t byte : bytes)
        micom->Assemble(byte);
    if (micom->GetTemperatureADValue() != mark)
        std::abort();
    // The conversions of whatever the MCU reported stay numbers.
    if (micom->GetVoltage() != micom->GetVoltage() || micom->GetTemperature() != micom->GetTemperature())
        std::abort();
    return 0;
}
