/*
 * Implements the voltage calibration as a ServiceMode. Initialize starts the LED thread. Start
 * loads the settings, starts the engine with motion detection and the display off, and runs the
 * loop. OnInit arms the waiting timer, and its expiry starts a 500 ms calibration timer that
 * TakeSample re-arms until count samples are summed; StoreAverage then checks the mean and writes
 * it as a reference. The blinking stops through `_blinking`, which is guarded by `_blinkMutex` and
 * signalled by `_blinkStop`.
 */
#include "dashrec/modes/CMainVoltage.h"

#include "bmworks/bmworks.h"
#include "common/ThreadName.h"
#include "dashrec/core/CMain.h"
#include "dashrec/core/MessageQueue.h"
#include "dashrec/core/Pref.h"
#include "dashrec/core/Shell.h"
#include "dashrec/devices/Micom.h"
#include "dashrec/modes/IniValue.h"

#include <INIReader.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vk {

namespace {

const char* const CALIBRATION_DONE = "aplay /app/kvo/rsc/sound/S_calib_done.wav";
// The display stays dark: backlight, then the panel's power.
const char* const DISPLAY_OFF[] = {
    "echo 4 > /sys/class/backlight/lcd0/bl_power",
    "echo 0 > /sys/st7789v/st7789v_power",
};

struct KeyName {
    int key;
    const char* line;
};
// Used only for logging: a key that is not in this table prints nothing.
const KeyName KEY_NAMES[] = {
    { PARAM1::KEY_UP, "CMainVoltage::OnButton() KEY_UP" },
    { PARAM1::KEY_DOWN, "CMainVoltage::OnButton() KEY_DOWN" },
    { PARAM1::KEY_OK, "CMainVoltage::OnButton() KEY_OK" },
    { PARAM1::KEY_MENU, "CMainVoltage::OnButton() KEY_MENU" },
};

} // namespace

CMainVoltage::CMainVoltage()
    : ServiceMode(WND::CMAIN_VOLTAGE, "CMainVoltage", VOLTAGE_SERVICES)
{
}

CMainVoltage::~CMainVoltage()
{
    // StopBlinking can be called again after Finalize: on the second call the thread is no longer
    // joinable, so nothing is joined twice.
    StopBlinking();
}

void CMainVoltage::Initialize(bool)
{
    InitServices();
    MakeLeds(false);
    _blinking = true;
    // `_blinking` is set before the thread starts; otherwise the wait's predicate could end the
    // loop at once.
    _t = std::thread([this] {
        NameThisThread("LedBlink");
        Blink();
    });
}

void CMainVoltage::Blink()
{
    std::unique_lock<std::mutex> lock(_blinkMutex);
    // wait_for returns true once `_blinking` is false, which ends the loop; otherwise it times out
    // after 500 ms and the body runs. The first pass turns the LED off, the next one turns it on,
    // so one full blink takes 1 s.
    for (bool on = false; !_blinkStop.wait_for(lock, std::chrono::milliseconds(BLINK_TIME), [this] { return !_blinking; });
         on = !on) {
        if (on)
            _pLedBlue->SetOn();
        else
            _pLedBlue->SetOff();
    }
}

void CMainVoltage::StopBlinking()
{
    {
        // The flag is written under the mutex so the thread cannot check the predicate, miss the
        // notify, and then sleep for a full period.
        std::lock_guard<std::mutex> lock(_blinkMutex);
        _blinking = false;
    }
    _blinkStop.notify_all();
    if (_t.joinable())
        _t.join();
}

void CMainVoltage::Start()
{
    MountCard();
    StartServices();
    LoadSettings();
    InitBmworks();
    PostInit();
    DisableWatchdogAfterStart();
    _running = true;
    RunLoop();
    std::printf("MSG::SYS::SHUTDOWN\n");
    std::printf("=================== END ===================\n");
}

void CMainVoltage::Finalize()
{
    StopBlinking();
    FinalizeServices();
}

void CMainVoltage::Settings::Load(const INIReader& reader)
{
    // The wait becomes a timer in milliseconds.
    waiting = static_cast<int>(IniInteger(reader, "settings", "waiting", waiting, 0, INT_MAX / 1000));
    // Any count is accepted here; OnInit refuses a count below 1.
    count = static_cast<int>(IniInteger(reader, "settings", "count", count, INT_MIN, INT_MAX));
}

void CMainVoltage::LoadSettings()
{
    INIReader reader(ParameterFile(CMain::VOLTAGE_FILE));
    // ParseError is -1 when the file can't be opened, and then the defaults stay. A positive
    // value, the line of a parse error, still loads the keys that were read.
    if (reader.ParseError() >= 0)
        _settings.Load(reader);
    std::printf("_settings.waiting:%d, _settings.count:%d\n", _settings.waiting, _settings.count);
}

void CMainVoltage::InitBmworks()
{
    ServiceMode::InitBmworks(VOLTAGE_VIEW);
    BmWorks* engine = BmWorks::Inst();
    engine->SetModSensivity(Singleton<Pref>::Inst()->GetMotionSensitivityValue());
    engine->RunMotionDetect();
    // The backlight goes off first and then the panel's power, in the order listed.
    for (const char* line : DISPLAY_OFF) {
        char cmd[128];
        VK_FORMAT_COMMAND(cmd, "%s", line);
        std::system(cmd);
    }
}

// Only INIT, TIMER and BUTTON are handled; EXIT ends the loop, and a
// SHUTDOWN does not power the bench unit off.
void CMainVoltage::Dispatch(ipc_msg_t& msg)
{
    std::printf("msg.cmd:%d\n", msg.cmd);
    switch (msg.cmd) {
    case WM::INIT:
    case WM::TIMER:
    case WM::BUTTON:
        ServiceMode::Dispatch(msg);
        break;
    case WM::EXIT:
        _running = false;
        break;
    default:
        break;
    }
}

void CMainVoltage::OnInit(ipc_msg_t&)
{
    std::printf("CMainVoltage::OnInit()\n");
    // An average of no sample is no reference: the parameter file is wrong,
    // and the line is told so at once, as when a calibration fails.
    if (_settings.count < 1) {
        std::printf("[CMainVoltage]count:%d, no reference can be averaged, nothing written\n", _settings.count);
        ShowFailure();
        return;
    }
    // OnInit refuses a count below 1, so StoreAverage always divides by at least one sample.
    SetTimer(TIMER::CVOLTAGE_WAITING_TIME, _settings.waiting * 1000);
}

void CMainVoltage::OnTimer(ipc_msg_t& msg)
{
    if (msg.wnd != GetWindowId()) {
        std::printf("[CMainVoltage]:Invalid Timer:Menu ID:%d, Timer ID:%d\n", msg.wnd, msg.param1);
        return;
    }
    switch (msg.param1) {
    case TIMER::CVOLTAGE_WAITING_TIME:
        SetTimer(TIMER::CVOLTAGE_CALIBRATION, SAMPLE_TIME);
        break;
    case TIMER::CVOLTAGE_CALIBRATION:
        // With the defaults, the ticks at 30.5 to 32.5 s take five samples and the tick at 33 s
        // stores their average. No timer is armed after that, so the calibration ends there.
        if (_samples < _settings.count)
            TakeSample();
        else
            StoreAverage();
        break;
    default:
        break;
    }
}

void CMainVoltage::TakeSample()
{
    uint16_t sample = Singleton<Micom>::Inst()->GetVoltageADValue();
    _sum += sample;
    ++_samples;
    SetTimer(TIMER::CVOLTAGE_CALIBRATION, SAMPLE_TIME);
    std::printf("[%d]Micom Voltage A/D Value = 0x%04X [%d]\r\n", _samples, sample, sample);
}

void CMainVoltage::StoreAverage()
{
    // The integer division truncates: 900, 901, 901, 902 and 902 sum to 4506, and 4506 / 5 gives
    // 901.
    uint16_t average = static_cast<uint16_t>(_sum / _samples);
    if (!IsPlausible(average)) {
        Refuse(average);
        return;
    }
    // The same value decides both the stored slot and the message, so the log always names the
    // reference that was written.
    bool truck = WriteCalculateValue(average);
    _pLedRed->SetOn();
    _pLedBlue->SetOn();
    std::printf(truck ? "counter:%d, 24-Volt Write Average value = 0x%04X [%d]\r\n"
                      : "counter:%d, 12-Volt Write Average value = 0x%04X [%d]\r\n",
        _samples, average, average);
    std::system(CALIBRATION_DONE);
}

bool CMainVoltage::IsPlausible(uint16_t average)
{
    // The nominal voltage is chosen with the same threshold as WriteCalculateValue. The value is
    // converted with the default references that are passed in.
    float nominal = average > Micom::TRUCK_AD_ABOVE ? 24.0f : 12.0f;
    float volts = Micom::VoltageFromAD(average, Micom::DEFAULT_REF_12V, Micom::DEFAULT_REF_24V);
    return std::fabs(volts - nominal) <= REFERENCE_TOLERANCE_VOLTS;
}

void CMainVoltage::Refuse(uint16_t average)
{
    ShowFailure();
    std::printf("counter:%d, Average value = 0x%04X [%d] is no reference, nothing written\r\n", _samples, average,
        average);
}

// Red alone and steady, no sound: unlike the end of a calibration, where blue goes on blinking.
void CMainVoltage::ShowFailure()
{
    // The thread is stopped before blue is switched off, so it cannot turn the LED back on.
    StopBlinking();
    _pLedBlue->SetOff();
    _pLedRed->SetOn();
}

bool CMainVoltage::WriteCalculateValue(uint16_t value)
{
    Pref* pref = Singleton<Pref>::Inst();
    // The threshold is inclusive: a value equal to TRUCK_AD_ABOVE is stored as the 12 V reference.
    if (value <= Micom::TRUCK_AD_ABOVE) {
        pref->SetRef12VoltValue(value);
        return false;
    }
    pref->SetRef24VoltValue(value);
    return true;
}

void CMainVoltage::OnButton(ipc_msg_t& msg)
{
    for (const KeyName& key : KEY_NAMES)
        if (key.key == msg.param1)
            std::printf("%s\n", key.line);
}

} // namespace vk
