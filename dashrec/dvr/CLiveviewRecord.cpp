// The live view's recording control: the IDLE / NORMAL / PARKING modes, the
// event, manual and motion recordings, and the engine's run and pause
// commands per camera and record type.

#include "dashrec/dvr/CLiveview.h"

#include "bmworks/bmworks.h"
#include "dashrec/core/MessageQueue.h"
#include "dashrec/core/Pref.h"
#include "dashrec/core/SDDebug.h"
#include "dashrec/core/Sound.h"
#include "dashrec/core/Storage.h"
#include "dashrec/devices/LED.h"
#include "dashrec/dvr/CMainDvr.h"
#include "dashrec/dvr/EngineCallbacks.h"
#include "dashrec/dvr/RecContoller.h"
#include "dashrec/dvr/LiveviewServices.h"

namespace vk {

using namespace liveview;

namespace {

LED* Leds()
{
    return Singleton<LED>::Inst();
}

void Play(Sound::Clip clip)
{
    Singleton<Sound>::Inst()->Play(clip);
}

// Delivers the command to the live view through the UI queue instead of calling its handler
// directly.
void Post(WM::ID cmd, int param1 = 0)
{
    UIQueue::Inst()->SendMessage(WND::LIVEVIEW, cmd, param1, 0, nullptr);
}

// Both mode starts require this; without a device, no mode starts.
bool HasMedium()
{
    return Singleton<Storage>::Inst()->DoesDeviceExist();
}

const int EVENT_RECORD_MS = 20000;
const int MANUAL_RECORD_MS = 20000;
const int PARKING_RECORD_MS = 30000;
const int GSENSOR_HOLD_OFF_MS = 1000;
// Above this many engine event runs in parking, the recovery timer is armed.
const int RECOVERY_EVENT_RUNS = 220;
// Levels passed to SetCpuClock: recording while any special recording runs, idle otherwise.
const int CPU_RECORDING = 4;
const int CPU_IDLE = 0;
// After a recording error, start again soon, but give the medium a moment.
const int RECORD_RESTART_MS = 1000;

// A special recording: its flag, its engine type, its LED and the timers
// that end it, which EndSpecials kills once it has ended it.
struct Special {
    bool CLiveview::RECORD::*flag;
    RecordType type;
    uint32_t led;
    // Event and manual fill the pair with their single timer twice.
    TIMER::ID ends[2];
};
// The motion flag maps to the engine's Parking record type, which OnRecordRestart matches against
// the failure mask.
const Special SPECIALS[] = {
    { &CLiveview::RECORD::event, Event, LED::EVENT_RECORDING, { TIMER::EVENT_RECORD_END, TIMER::EVENT_RECORD_END } },
    { &CLiveview::RECORD::manual, Manual, LED::MANUAL_RECORDING,
        { TIMER::MANUAL_RECORD_END, TIMER::MANUAL_RECORD_END } },
    { &CLiveview::RECORD::motion, Parking, LED::PARKING_RECORDING,
        { TIMER::STOP_PARKING_RECORD, TIMER::MOTION_RECORD_END } },
};

} // namespace

// Routes the recording commands. An unhandled command is logged and returns without a repaint.
void CLiveview::OnRecordMessage(ipc_msg_t& msg)
{
    switch (msg.cmd) {
    case WM::SD_CARD:
        OnSDCard(msg.param1);
        break;
    case WM::RECORD_RESTART:
        OnRecordRestart();
        break;
    case WM::GSENSOR_SIGNAL:
        OnGSensorSignal();
        break;
    case WM::START_NORMAL_MODE:
        OnStartNormalMode();
        break;
    case WM::STOP_NORMAL_MODE:
        OnStopNormalMode();
        break;
    case WM::START_PARKING_MODE:
        OnStartParkingMode();
        break;
    case WM::STOP_PARKING_MODE:
        OnStopParkingMode(msg.param1);
        break;
    case WM::START_MANUAL_RECORD:
        OnStartManualRecord();
        break;
    case WM::STOP_MANUAL_RECORD:
        OnStopManualRecord();
        break;
    case WM::START_EVENT_RECORD:
        OnStartEventRecord();
        break;
    case WM::STOP_EVENT_RECORD:
        OnStopEventRecord();
        break;
    case WM::START_PARKING_RECORD:
        OnStartParkingRecord();
        break;
    case WM::STOP_PARKING_RECORD:
        OnStopParkingRecord();
        break;
    case WM::CONNECT_USB:
        OnConnectUSB();
        break;
    case WM::DISCONNECT_USB:
        OnDisconnectUSB();
        break;
    default:
        Log()->Print("[CLiveview]MSG:%d not handled\n", msg.cmd);
        return;
    }
    Repaint();
}

// ms applies only to normal mode. Parking always starts after 100 ms, and only when parking mode
// is enabled in the preferences; other run modes schedule nothing. So the 5-second retry of
// OnStartTimer is still 100 ms in parking.
void CLiveview::StartRecordTimer(int ms)
{
    switch (RunMode()->GetCurrentMode()) {
    case CStatusMainDvr::NORMAL:
        SetTimer(TIMER::START_NORMAL_MODE, ms);
        break;
    case CStatusMainDvr::PARKING:
        if (Prefs()->IsParkingModeOn())
            SetTimer(TIMER::START_PARKING_MODE, MS_100);
        else
            Log()->Print("[Liveview]Received Pakring mode start, but parking mode isn't used\n");
        break;
    default:
        break;
    }
}

// Leaves every recording and mode but the special recordings kept. The LEDs,
// the parking flag of the file names, the CPU level and the end timers
// follow, so that nothing claims a recording the engine no longer runs.
void CLiveview::StopRecords(const RECORD& keep)
{
    // Read before _state is reset, because the motion pause and the ParkingModeExited call depend
    // on it.
    bool parking = _state == PARKING;
    _state = IDLE;
    if (parking || RunMode()->IsParkingMode())
        BmWorks::Inst()->PauseMotionDetect();
    // Paused even from IDLE; the loop is never spared.
    PauseBoth(Normal);
    Leds()->Clear(LED::RECORDING | LED::PARKING_MODE);
    EndSpecials(keep);
    if (parking)
        RecContoller::Inst()->ParkingModeExited();
}

// Each special not kept is cleared, paused on both cameras and has its end timers killed, even one
// that was not running. The LED bits are gathered and cleared together. The CPU level then follows
// the specials left: keeping a running event leaves CPU_RECORDING.
void CLiveview::EndSpecials(const RECORD& keep)
{
    uint32_t leds = 0;
    for (const Special& special : SPECIALS) {
        if (keep.*special.flag)
            continue;
        _record.*special.flag = false;
        PauseBoth(special.type);
        for (TIMER::ID tid : special.ends)
            KillTimer(tid);
        leds |= special.led;
    }
    Leds()->Clear(leds);
    RunMode()->SetCpuClock(IsSpecialRecording() ? CPU_RECORDING : CPU_IDLE);
}

// After an error the engine has ended the recording that failed, and only
// that one ends here. A failed loop starts again; an event, manual or
// parking recording that did not fail goes on to its own end, its flag, LED
// and end timer kept, also one whose start waits for its type's last file
// to be closed. A restart that names no failure is the loop's.
void CLiveview::OnRecordRestart()
{
    Log()->Print("[Liveview]Record restart\n");
    // Both masks hold bit 1u << type per RecordType. A restart with neither a failed nor a held
    // bit counts as a failure of the loop.
    auto [failed, held] = TakeFailedRecordings();
    if (failed == 0 && held == 0)
        failed = 1u << Normal;
    // The specials that ran, less the failed ones, are the ones kept.
    RECORD kept = _record;
    for (const Special& special : SPECIALS)
        if (failed & (1u << special.type))
            kept.*special.flag = false;
    // A failed loop ends the mode and every special not kept, then restarts after
    // RECORD_RESTART_MS.
    if (failed & (1u << Normal)) {
        StopRecords(kept);
        StartRecordTimer(RECORD_RESTART_MS);
        return;
    }
    // Read before EndSpecials, which clears it when the motion recording failed.
    bool motion = _record.motion;
    EndSpecials(kept);
    // The parked car watches for motion again once its recording has ended.
    if (motion && !_record.motion && _state == PARKING)
        BmWorks::Inst()->RunMotionDetect();
}

// Starts only once the device has been turned on and while no USB link is up; otherwise the start
// is retried after 5 seconds. Parking is entered in two stages: this timer shows a 10-second
// message and arms START_PARKING_MODE2, which 2 seconds later posts the actual start.
void CLiveview::OnStartTimer(int tid)
{
    bool ready = Prefs()->HadTurnedOn() && !RunMode()->IsConnectedToUSB();
    switch (tid) {
    case TIMER::START_NORMAL_MODE:
        if (ready)
            Post(WM::START_NORMAL_MODE);
        else
            StartRecordTimer(SEC_5);
        break;
    case TIMER::START_PARKING_MODE:
        if (ready) {
            SetTimer(TIMER::START_PARKING_MODE2, SEC_2);
            ShowMessageBox(STR::ENTER_PARKING_MODE, STR::EMPTY, 10);
        } else {
            StartRecordTimer(SEC_5);
        }
        break;
    default: // START_PARKING_MODE2, WAITING_FOR_EVENT_MANUAL_END
        Post(WM::START_PARKING_MODE);
        break;
    }
}

// Starts only from IDLE with a medium present. The camera error counts are reset, and the menu is
// blocked for 2 seconds.
void CLiveview::OnStartNormalMode()
{
    if (_state == NORMAL) {
        Log()->Print("[Liveview]Already starts normal recording\n");
        return;
    }
    if (_state == PARKING) {
        Log()->Print("[Liveview]Normal recording timer, but Parking mode\n");
        return;
    }
    if (!HasMedium()) {
        Log()->Print("[Liveview]OnStartNormalMode() - NO STORAGE\n");
        return;
    }
    _state = NORMAL;
    RunBoth(Normal);
    _rearCamErrCnt = 0;
    _frontCamErrCnt = 0;
    _preventToOpenMenu = true;
    // The first start after power-on is silent.
    if (!Prefs()->GetBootAnnounce())
        Prefs()->SetBootAnnounce(true);
    else
        Play(Sound::recording_begins);
    SetTimer(TIMER::PREVENT_TO_OPEN_MENU, SEC_2);
    Leds()->Set(LED::RECORDING);
}

// Only from NORMAL. The special recordings are not ended here, so callers such as OnKeyMenu stop
// them first.
void CLiveview::OnStopNormalMode()
{
    if (_state == PARKING) {
        Log()->Print("[Liveview]Invalid MSG:OnStopNormalMode()\n");
        return;
    }
    if (_state == IDLE) {
        Log()->Print("[Liveview]Start normal mode first\n");
        return;
    }
    _state = IDLE;
    Play(Sound::recording_ends);
    Log()->Print("[Liveview]====== Normal Mode OFF ======\n");
    PauseBoth(Normal);
    Leds()->Clear(LED::RECORDING);
}

// Drops a signal that arrives within 1000 ms of the last accepted one. Dropped signals leave the
// time unchanged: accepted at 5000, a signal at 5800 (800 ms later) is dropped, and one at 6001 is
// accepted.
void CLiveview::OnGSensorSignal()
{
    int64_t now = static_cast<int64_t>(BmClock::Inst()->Msec());
    int64_t since = now - _gsensorTimeMsec;
    if (since <= GSENSOR_HOLD_OFF_MS) {
        const char* rule = "=============================================================\n";
        Log()->Print("%s", rule);
        Log()->Print("     [Liveview]OnGSensorSignal().. signaled in (%lld) msec\n", static_cast<long long>(since));
        Log()->Print("%s", rule);
        return;
    }
    _gsensorTimeMsec = now;
    Post(WM::START_EVENT_RECORD);
}

// Needs a running mode. A running manual or parking recording is stopped first, and the start is
// posted again behind the stop, so the retry finds the flags cleared.
void CLiveview::OnStartEventRecord()
{
    if (_state == IDLE) {
        Log()->Print("[Liveview]Recording does not start\n");
        Log()->Print("[Liveview]Event record can't start\n");
        return;
    }
    if (_record.event) {
        Log()->Print("[Liveview]Event record is in progress\n");
        return;
    }
    if (!EngineStarts(Event, "[Liveview]Event record can't start\n"))
        return;
    if (_record.manual || _record.motion) {
        Log()->Print(_record.manual ? "[Liveview]Manual record stops for an event\n"
                                    : "[Liveview]Parking record stops for an event\n");
        Post(_record.manual ? WM::STOP_MANUAL_RECORD : WM::STOP_PARKING_RECORD);
        Post(WM::START_EVENT_RECORD);
        return;
    }
    // Fsadas stays paused for the event; OnStopEventRecord resumes it unless a manual recording
    // still runs.
    CMainDvr::PauseFsadas();
    _record.event = true;
    RunBoth(Event);
    if (_state == PARKING)
        CheckEventRunCount();
    RunMode()->SetCpuClock(CPU_RECORDING);
    Leds()->Set(LED::EVENT_RECORDING);
    SetTimer(TIMER::EVENT_RECORD_END, EVENT_RECORD_MS);
    Play(Sound::eventrec);
    ShowMessageBox(STR::SHAKE_DETECTION, STR::EMPTY, 3);
    if (RecContoller::DoesLiveviewEnterParkingMode())
        Prefs()->IncreaseEventRecording();
    Log()->Print("[Liveview]Event record starts\n");
}

bool CLiveview::EngineStarts(RecordType type, const char* refused)
{
    if (BmWorks::Inst()->CanRunRecord(type))
        return true;
    // Asked all the same: each start that a card holding the type's last
    // file refuses counts toward the way out, in parking too.
    RunBoth(type);
    Log()->Print("[Liveview]The engine starts no %s recording now\n", BmWorks::RecordTypeName[type]);
    Log()->Print("%s", refused);
    return false;
}

void CLiveview::OnStopEventRecord()
{
    // A second stop queued for one recording (a key and the end timer) is ignored.
    if (!_record.event)
        return;
    // Stopped otherwise than by its timer: the timer ends no later event.
    KillTimer(TIMER::EVENT_RECORD_END);
    _record.event = false;
    // Manual recording also pauses Fsadas, so it resumes only when neither recording remains.
    if (!_record.manual)
        CMainDvr::RunFsadas();
    Leds()->Clear(LED::EVENT_RECORDING);
    Log()->Print("[Liveview]Event record stops\n");
    RunMode()->SetCpuClock(CPU_IDLE);
}

void CLiveview::OnStartManualRecord()
{
    // Also a manual request that arrives as the mode turns to parking.
    if (_state != NORMAL) {
        Log()->Print("[Liveview]Normal mode does not start\n");
        Log()->Print("[Liveview]Manual record can not start\n");
        return;
    }
    // Refused while any special recording runs, motion included.
    if (IsSpecialRecording()) {
        Log()->Print("[Liveview]Manual record can not start\n");
        return;
    }
    if (!EngineStarts(Manual, "[Liveview]Manual record can not start\n"))
        return;
    RunMode()->SetCpuClock(CPU_RECORDING);
    _record.manual = true;
    CMainDvr::PauseFsadas();
    Leds()->Set(LED::MANUAL_RECORDING);
    RunBoth(Manual);
    SetTimer(TIMER::MANUAL_RECORD_END, MANUAL_RECORD_MS);
    Play(Sound::manual_recording_begins);
    Log()->Print("[Liveview]Manual record starts\n");
}

// The CPU level and Fsadas return only when no event recording remains, because the event start
// set both as well.
void CLiveview::OnStopManualRecord()
{
    if (!_record.manual)
        return;
    KillTimer(TIMER::MANUAL_RECORD_END);
    _record.manual = false;
    if (!_record.event) {
        CMainDvr::RunFsadas();
        RunMode()->SetCpuClock(CPU_IDLE);
    }
    Leds()->Clear(LED::MANUAL_RECORDING);
    PauseBoth(Manual);
    Log()->Print("[Liveview]Manual record stops\n");
}

// Refused while an event or motion recording runs. Motion detection pauses for the recording and
// resumes in OnStopParkingRecord, but only if the mode is still PARKING.
void CLiveview::OnStartParkingRecord()
{
    if (_record.event || _record.motion) {
        Log()->Print(_record.event ? "[Liveview]Event record is in progress\n" : "[Liveview]Parking recording....\n");
        Log()->Print("[Liveview]Parking record can not start\n");
        return;
    }
    if (!EngineStarts(Parking, "[Liveview]Parking record can not start\n"))
        return;
    BmWorks::Inst()->PauseMotionDetect();
    RunMode()->SetCpuClock(CPU_RECORDING);
    RunBoth(Parking);
    _record.motion = true;
    Leds()->Set(LED::PARKING_RECORDING);
    SetTimer(TIMER::STOP_PARKING_RECORD, PARKING_RECORD_MS);
    CheckEventRunCount();
}

void CLiveview::OnStopParkingRecord()
{
    if (!_record.motion) {
        Log()->Print("[Liveview]OnStopParkingRecord Error.\n");
        return;
    }
    // Both end timers go, as the motion row of SPECIALS lists them.
    KillTimer(TIMER::STOP_PARKING_RECORD);
    KillTimer(TIMER::MOTION_RECORD_END);
    _record.motion = false;
    Leds()->Clear(LED::PARKING_RECORDING);
    if (!_record.event)
        RunMode()->SetCpuClock(CPU_IDLE);
    PauseBoth(Parking);
    if (_state == PARKING)
        BmWorks::Inst()->RunMotionDetect();
    Log()->Print("[Liveview]Parking record stops\n");
}

// From NORMAL with an event or manual recording running, the start waits 2 seconds and is posted
// again. With none running, normal mode is stopped and START_PARKING_MODE is armed, so the retry
// passes through OnStartTimer's readiness check and parking message.
void CLiveview::OnStartParkingMode()
{
    if (_state == NORMAL) {
        if (_record.event || _record.manual) {
            SetTimer(TIMER::WAITING_FOR_EVENT_MANUAL_END, SEC_2);
            return;
        }
        Log()->Print("[Liveview]Stopping normal mode\n");
        Post(WM::STOP_NORMAL_MODE);
        SetTimer(TIMER::START_PARKING_MODE, MS_100);
        return;
    }
    if (_state == PARKING) {
        Log()->Print("[Liveview]Already starts parking recording\n");
        return;
    }
    if (!HasMedium())
        return;
    HideClock();
    _state = PARKING;
    // A parking-recovery start is silent once.
    if (_enable_park_sound)
        Play(Sound::parking_mode);
    else
        _enable_park_sound = true;
    const char* rule = "++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++\n";
    Log()->Print("%s            START PARKING MODE\n%s", rule, rule);
    if (!Prefs()->needMotionSensitivity()) {
        BmWorks::Inst()->SetModSensivity(Prefs()->GetMotionSensitivityValue());
        Prefs()->alreadySetMotionSensitivity();
        Log()->Print("SetModSensivity.\n");
    }
    BmWorks::Inst()->RunMotionDetect();
    _preventToOpenMenu = true;
    // The LCD is turned off on entering parking.
    if (RunMode()->IsLcdOn())
        RunMode()->TurnOffLcd();
    SetTimer(TIMER::PREVENT_TO_OPEN_MENU, SEC_2);
    Leds()->Set(LED::PARKING_MODE);
    RecContoller::Inst()->ParkingModeEntered();
}

// Only from PARKING. The posted stops run after _state is already IDLE, so OnStopParkingRecord
// does not restart motion detection. With no motion recording, detection is paused here instead.
// Normal recording is then scheduled after 3 seconds, through the run-mode check of
// StartRecordTimer.
void CLiveview::OnStopParkingMode(int param1)
{
    if (_state == NORMAL) {
        Log()->Print("[Liveview]Invalid msg:OnStopParkingMode()\n");
        return;
    }
    if (_state == IDLE) {
        Log()->Print("[Liveview]Stop parking mode first\n");
        return;
    }
    if (_record.event) {
        Log()->Print("[Liveview]OnStopParkingMode - event recording reject\n");
        Post(WM::STOP_EVENT_RECORD);
    }
    if (_record.motion) {
        Log()->Print("[Liveview]OnStopParkingMode - parking recording reject\n");
        Post(WM::STOP_PARKING_RECORD);
    } else {
        BmWorks::Inst()->PauseMotionDetect();
    }
    _state = IDLE;
    Log()->Print("[Liveview]====== Parking Mode OFF ======\n");
    RecContoller::Inst()->ParkingModeExited();
    Leds()->Clear(LED::PARKING_RECORDING);
    Leds()->Clear(LED::PARKING_MODE);
    StartRecordTimer(SEC_3);
    if (param1 != 0) {
        showParkingAlarm = false;
        ShowParkingAlarm();
    }
    RunMode()->TurnOnLcd();
}

// Acts only in parking. The first count above RECOVERY_EVENT_RUNS arms PARKING_RECOVERY for SEC_30
// - SEC_1 = 29000 ms; later counts arm nothing once _sentEventRunCount is set.
void CLiveview::CheckEventRunCount()
{
    if (_state != PARKING)
        return;
    int count = BmWorks::Inst()->GetEventRunCount();
    Log()->Print("[CLiveview]CheckEventRunCount - %d\n", count);
    if (count > RECOVERY_EVENT_RUNS && !_sentEventRunCount) {
        _sentEventRunCount = true;
        Log()->Print("[CLiveview]Set timer for recovery\n");
        SetTimer(TIMER::PARKING_RECOVERY, SEC_30 - SEC_1);
    }
}

// A non-zero param1 means insertion: the removal warning and message are cleared, and recording is
// scheduled after 100 ms. On removal every recording and mode ends with nothing kept, and the
// error LED and a 10-second warning timer are set.
void CLiveview::OnSDCard(int param1)
{
    if (param1 != 0) {
        Log()->Print("[CLiveview]SD Card Inserted\n");
        _sdcardWarningSound = true;
        KillTimer(TIMER::SDCARD_REMOVED_WARNING);
        HideMessageBox();
        StartRecordTimer(MS_100);
        Leds()->Clear(LED::ERROR);
        return;
    }
    Log()->Print("[CLiveview]SD Card Removed\n");
    StopRecords();
    ShowMessageBox(STR::NO_SD_CARD, STR::EMPTY, 10);
    SetTimer(TIMER::SDCARD_REMOVED_WARNING, SEC_10);
    Leds()->Set(LED::ERROR);
}

// Only normal mode is stopped here. OnStartTimer's USB check then holds back restarts until the
// link drops.
void CLiveview::OnConnectUSB()
{
    Post(WM::STOP_NORMAL_MODE);
}

// Recording restarts after 2 seconds only when the power status preference is set.
void CLiveview::OnDisconnectUSB()
{
    if (Prefs()->GetPowerStatus())
        StartRecordTimer(2000);
}

} // namespace vk
