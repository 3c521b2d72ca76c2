/*
 * Developer mode shows one signal bar per satellite and lights a LED on a GPS fix. Satellite data
 * arrives as a begin, SNR and active reports, then an end. Begin resets the bars, the reports fill
 * them, and end shows them and paints on every second end. A timer also paints every UPDATE_TIMER.
 */
#include "dashrec/modes/CMainDeveloper.h"

#include "dashrec/core/MessageQueue.h"
#include "dashrec/core/Pref.h"
#include "dashrec/devices/GPS.h"
#include "dashrec/devices/Micom.h"
#include "dashrec/ui/Resource.h"

#include <cstdio>
#include <cstdlib>

namespace vk {

CMainDeveloper::CMainDeveloper()
    : ServiceMode(WND::CMAIN_DEVELOPER, "CMainDeveloper", DEVELOPER_SERVICES)
{
}

void CMainDeveloper::Initialize(bool)
{
    InitServices();
    // The LED is made here and switched off. OnGps relies on it, so Initialize must run before any
    // GPS message.
    _pLedStateRed = std::make_shared<GPIO_OUT>(GPIO_LED_FIX, "/sys/class/gpio");
    _pLedStateRed->SetOff();
}

void CMainDeveloper::Start()
{
    StartServices();
    _running = true;
    // INIT is queued before RunLoop, so OnInit runs as the loop's first work.
    SendMessage(WM::INIT);
    Singleton<Micom>::Inst()->SendStart();
    Singleton<Resource>::Inst()->SetPage(GetWindowId());
    DisableWatchdogAfterStart();
    RunLoop();
}

void CMainDeveloper::Finalize()
{
    FinalizeServices();
}

void CMainDeveloper::Dispatch(ipc_msg_t& msg)
{
    switch (msg.cmd) {
    case WM::SATELLITE_UPDATE_BEGIN:
        OnSatUpdateBegin(msg);
        break;
    case WM::SATELLITE_SNR_UPDATE:
        OnSatSnrUpdate(msg);
        break;
    case WM::SATELLITE_ACTIVE_UPDATE:
        OnSatActiveUpdate(msg);
        break;
    case WM::SATELLITE_UPDATE_END:
        OnSatUpdateEnd(msg);
        break;
    default:
        // The frame's table; keys reach a handler that does nothing here.
        ServiceMode::Dispatch(msg);
        break;
    }
}

void CMainDeveloper::OnInit(ipc_msg_t&)
{
    std::printf("[CMainDeveloper]Entered\n");
    _draw = false;
    // MAX_BUTTON bars are created only on the first entry; later entries reuse and clear them.
    if (_signalbars.empty()) {
        for (int id = 0; id < MAX_BUTTON; ++id)
            _signalbars.push_back(std::make_shared<SignalBar>(id));
    }
    for (auto& bar : _signalbars) {
        bar->SetSatellite(0);
        bar->SetStrength(0);
        bar->Show();
    }
    SendMessage(WM::PAINT);
    // Asks the GPS to send the satellite reports that the Sat handlers consume.
    Singleton<GPS>::Inst()->SetSendSateliiteInfo();
    SetTimer(TIMER::UPDATE_VIEW, UPDATE_TIMER);
}

void CMainDeveloper::OnTimer(ipc_msg_t& msg)
{
    // Timers addressed to other windows are logged and dropped.
    if (msg.wnd != GetWindowId()) {
        std::printf("[CMainDeveloper]Menu ID:%d, Timer ID:%d\n", msg.wnd, msg.param1);
        return;
    }
    if (msg.param1 != TIMER::UPDATE_VIEW)
        return;
    SendMessage(WM::PAINT);
    SetTimer(TIMER::UPDATE_VIEW, UPDATE_TIMER);
}

void CMainDeveloper::OnGps(ipc_msg_t& msg)
{
    // Only a change acts. A repeated fix report leaves the LED and the sound alone, and a lost fix
    // switches the LED off.
    bool fix = msg.param1 != 0;
    if (fix == _fix)
        return;
    _fix = fix;
    if (!fix) {
        _pLedStateRed->SetOff();
        return;
    }
    _pLedStateRed->SetOn();
    // std::system runs the command through the shell and blocks this loop until it returns.
    std::system(FIX_SOUND);
}

void CMainDeveloper::OnSatUpdateBegin(ipc_msg_t&)
{
    for (auto& bar : _signalbars)
        bar->Reset();
}

void CMainDeveloper::OnSatSnrUpdate(ipc_msg_t& msg)
{
    std::printf("[CMainDeveloper]OnSatSnrUpdate - sat:%d, snr:%d\n", msg.param1, msg.param2);
    // The bar is looked up by satellite number. An unknown satellite takes the first free bar, one
    // with satellite 0. When no bar is free, the report is dropped.
    SignalBar* bar = FindBar(msg.param1);
    if (bar == nullptr) {
        bar = FindBar(0);
        if (bar == nullptr)
            return;
        bar->SetSatellite(msg.param1);
    }
    bar->SetStrength(msg.param2);
}

void CMainDeveloper::OnSatActiveUpdate(ipc_msg_t& msg)
{
    // Reports with param2 equal to 0 are ignored; they never set a bar active.
    if (msg.param2 == 0)
        return;
    SignalBar* bar = FindBar(msg.param1);
    if (bar == nullptr)
        return;
    bar->SetActive();
    std::printf("[CMainDeveloper]OnSatActiveUpdate - sat:%d\n", msg.param1);
}

void CMainDeveloper::OnSatUpdateEnd(ipc_msg_t&)
{
    for (auto& bar : _signalbars) {
        bar->Show();
        // A bar left without a satellite is drawn at zero strength.
        if (bar->GetSatellite() == 0)
            bar->SetStrength(0);
        std::printf("[CMainDeveloper]sat:%d, str:%d, active:%s\n", bar->GetSatellite(), bar->GetStrength(),
            bar->GetActive() ? "true" : "false");
    }
    // The first end only sets _draw and the second one paints, so end reports paint every other
    // round.
    if (!_draw) {
        _draw = true;
        return;
    }
    SendMessage(WM::PAINT);
    _draw = false;
}

CMainDeveloper::SignalBar* CMainDeveloper::FindBar(int satellite)
{
    for (auto& bar : _signalbars) {
        if (bar->GetSatellite() == satellite)
            return bar.get();
    }
    return nullptr;
}

} // namespace vk
