// libFuzzer target: arbitrary bytes from a phone, through the phone-link
// server's framing and its commands, as its client thread hands them over
// byte by byte from the connection. Each input is one connection: it ends at
// the first command after which the server drops the phone.
//
// The owner's callbacks are stand-ins that check what the server hands them;
// what the phone app does with a settings text is the pref_text target's.
// Replies go nowhere: no phone is connected.

#include "bmworks/BmNet.h"
#include "dashrec/core/Pref.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

int gLive[MaxCam];

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

// A stream is started once for the phone, and stopped only when it runs.
void StartLive(CameraPosition camera)
{
    Require(++gLive[camera] == 1);
}

void StopLive(CameraPosition camera)
{
    Require(--gLive[camera] == 0);
}

void FillText(std::string& text)
{
    text = "text";
}

// Every name the server passes on is one of the recordings'.
bool Delete(std::string& names)
{
    size_t begin = 0;
    for (size_t comma = names.find(','); comma != std::string::npos; comma = names.find(',', begin)) {
        Require(BmNet::IsRecordingName(names.substr(begin, comma - begin)));
        begin = comma + 1;
    }
    Require(BmNet::IsRecordingName(names.substr(begin)));
    return true;
}

bool TakeSettings(std::string&, bool& close)
{
    close = false;
    return true;
}

// A new network ends the connection, as the access point restarts.
bool TakeWifi(std::string&, bool& close)
{
    close = true;
    return true;
}

// Only a date and time the clock can hold reach it.
bool SetTime(int year, int month, int day, int hour, int minute, int second)
{
    Require(year >= 2000 && year <= 2099 && month >= 1 && month <= 12 && day >= 1 && day <= 31);
    Require(hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59);
    return true;
}

void Copy(std::string& name, std::string& result)
{
    Require(BmNet::IsRecordingName(name));
    result = "0";
}

void List(CameraPosition camera, RecordType type, std::string& list, bool)
{
    Require(camera >= Front && camera < MaxCam && type >= Normal && type < MaxRec);
    list = "NORM240131-120000F.MP4";
}

BmNet& Server()
{
    static BmNet* net = [] {
        auto* made = new BmNet;
        made->SetFilelistCallback(List);
        made->SetDeleteFileCallback(Delete);
        made->SetGetConfigCallback(FillText);
        made->SetSetConfigCallback(TakeSettings);
        made->SetGetWifiCallback(FillText);
        made->SetSetWifiCallback(TakeWifi);
        made->SetPageCallback(FillText);
        made->SetSetTimeCallback(SetTime);
        made->SetGetVersionCallback(FillText);
        made->SetSDFormatCallback(FillText);
        made->SetSDFreeSpaceCallback(FillText);
        made->SetSDCopyCallback(Copy);
        made->SetLiveControl({ StartLive, StopLive });
        made->SetLogMask(vk::Pref::WithoutPassphrase);
        made->SetTiming({ 0, BmNet::IDLE_LIMIT_SEC, 0 });
        return made;
    }();
    return *net;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    BmNet& net = Server();
    // A "}" ends a command the input left open, so the next one frames afresh.
    std::string bytes(reinterpret_cast<const char*>(data), size);
    bytes += '}';
    bool failed = false;
    for (size_t i = 0; i < bytes.size() && !failed; ++i) {
        if (net.FrameByte(bytes[i], failed) && !net.ServeCommand(net.ReceivedCommand()))
            break;
    }
    // The next phone starts afresh: the page that ends the live view stops its streams.
    Require(net.ServeCommand("page_main"));
    Require(gLive[Front] == 0 && gLive[Rear] == 0);
    return 0;
}
