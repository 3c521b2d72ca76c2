/*
 * Runs the final inspection on top of ProductionTest. Start mounts the card, picks the marker file
 * by variant, loads the settings, starts the services and the page, starts either the tone or the
 * microphone recording, and then enters the message loop. Keys and touches mark items on the page,
 * and every button message ends in a repaint. The four flags in `_touched` decide whether the
 * touch item passes. Finalize stops the loop and joins the tone workers and the playback thread
 * before the services are finalized.
 */
#include "dashrec/modes/CMainFinish.h"

#include "bmworks/bmworks.h"
#include "common/SleepMs.h"
#include "common/ThreadName.h"
#include "dashrec/core/CMain.h"
#include "dashrec/core/MessageQueue.h"
#include "dashrec/core/Pref.h"
#include "dashrec/core/Sound.h"
#include "dashrec/devices/GPS.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace vk {

namespace {

// The values are assigned by position to the fields of ProductionTest::PageIds, so their order
// follows that struct and not the component numbers: RTC_ITEM is 4 here although it is listed
// third.
const ProductionTest::PageIds FINISH_PAGE = {
    CMainFinish::GPS_ITEM,
    CMainFinish::GPS_TIME,
    CMainFinish::RTC_ITEM,
    CMainFinish::CLOCK,
    CMainFinish::GSENSOR_ITEM,
    -1, // no Wi-Fi item
    CMainFinish::MCU_ITEM,
    CMainFinish::MCU_VERSION,
    CMainFinish::ACC_ITEM,
    CMainFinish::TEMPERATURE,
    CMainFinish::VOLTAGE,
    CMainFinish::TOTAL_TIME,
    CMainFinish::SW_VERSION,
    CMainFinish::EEPROM_ITEM,
    CMainFinish::STORAGE_ITEM,
    CMainFinish::REFERENCES,
    CMainFinish::MIC_ITEM,
    CMainFinish::LANGUAGE,
    CMainFinish::VIEW,
    CMainFinish::KEY_OK,
    CMainFinish::KEY_MENU,
    CMainFinish::KEY_UP,
    CMainFinish::KEY_DOWN,
};

// How long the video stays hidden while one camera's output pauses and the other's starts in
// OnDownKey.
const int VIEW_SWITCH_PAUSE_MS = 500;
const char* const BACKLIGHT_OFF = "echo 4 > /sys/class/backlight/lcd0/bl_power";
// The spoken prompt while the microphone is recorded; the recording is
// measured like the tone once it is done, so the item can pass.
const ProductionTest::AudioTest MIC_AUDIO = {
    "aplay ./rsc/sound/V_mic_on_k.wav",
    "arecord -t raw -c 1 -D hw:0,0 -f S16_LE -d 5 -r 16000 /tmp/stest.pcm",
    "/tmp/stest.pcm",
    6000,
};
// At the rate it was recorded: the operator hears the voice as it was spoken.
const char* const MIC_PLAY = "aplay -t raw -c 1 -f S16_LE -r 16000 /tmp/stest.pcm";

// The touch screen's areas, bounds included: the camera switch, and the edges
// that make a corner.
const int SWITCH_LEFT = 420;
const int SWITCH_RIGHT = 480;
const int SWITCH_TOP = 200;
const int SWITCH_BOTTOM = 260;
// A point is left when x is below 80, right when x is 400 or more, top when y is below 60, and
// bottom when y is 260 or more. The switch box is tested first, so (450, 260) toggles the camera
// even though it also lies in the bottom-right band.
const int CORNER_LEFT_BELOW = 80;
const int CORNER_RIGHT_FROM = 400;
const int CORNER_TOP_BELOW = 60;
const int CORNER_BOTTOM_FROM = 260;

ProductionTest::Settings FinishDefaults()
{
    ProductionTest::Settings settings;
    settings.minVoltage = 11.5f;
    settings.maxVoltage = 12.5f;
    return settings;
}

} // namespace

CMainFinish::CMainFinish()
    : ProductionTest(WND::CMAIN_FINISH, "CMainFinish", FINISH_PAGE, CMain::FINISH_FILE, FinishDefaults(),
        FINISH_SERVICES)
{
}

void CMainFinish::Start()
{
    MountCard();
    // `_finish2_mode` must be set before Start is called, because it chooses both the marker file
    // here and the audio test below.
    SetMarker(_finish2_mode ? CMain::FINISH2_FILE : CMain::FINISH_FILE);
    LoadSettings();
    // This reads `_settings`, so LoadSettings has to come first.
    Singleton<GPS>::Inst()->SetMinNSat(_settings.satellite);
    StartServices();
    _running = true;
    InitBmworks(FINISH_VIEW);
    if (_finish2_mode) {
        SoundRecord();
    } else {
        ToneRecord();
    }
    EnterPage();
    RunLoop();
}

void CMainFinish::Finalize()
{
    _running = false;
    // `_running` is cleared first, then the tone workers and the playback thread are joined, and
    // only after that are the services finalized.
    JoinToneWorkers();
    if (_player.joinable())
        _player.join();
    FinalizeServices();
}

void CMainFinish::Update()
{
    UpdateTimes();
    AlternateLeds();
    ShowTouchItem();
}

void CMainFinish::ShowTouchItem()
{
    obj_common* touch = GetComponent(TOUCH_ITEM);
    if (touch == nullptr)
        return;
    bool all = true;
    // The item passes only when all four corners are true. Three touched corners still show a
    // fail.
    for (bool corner : _touched)
        all = all && corner;
    SetPass(touch, all);
}

void CMainFinish::OnGps(ipc_msg_t& msg)
{
    // The lock state is captured before the base class updates it, so "gps lock" is printed only
    // on the change from unlocked to locked.
    bool locked = _status.gpslock;
    ProductionTest::OnGps(msg);
    if (!locked && _status.gpslock)
        std::printf("gps lock\n");
}

void CMainFinish::OnButton(ipc_msg_t& msg)
{
    Singleton<Sound>::Inst()->Play(Sound::button);
    switch (msg.param1) {
    case PARAM1::KEY_UP:
        _status.keyUp = true;
        PressKey(KEY_UP);
        break;
    case PARAM1::KEY_DOWN:
        OnDownKey();
        break;
    case PARAM1::KEY_OK:
    // The power key counts as OK. In the second variant the OK also starts the playback, which
    // SoundPlay allows only once.
    case PARAM1::KEY_POWER:
        PressOk();
        if (_finish2_mode)
            SoundPlay();
        break;
    case PARAM1::KEY_MENU:
        _status.keyMenu = true;
        PressKey(KEY_MENU);
        break;
    case PARAM1::TOUCH:
        // param2 holds x in bits 12 to 23 and y in bits 0 to 11. For example, 0x1C20C8 gives x =
        // 0x1C2 = 450 and y = 0xC8 = 200, which falls inside the camera switch.
        OnTouch((msg.param2 >> 12) & 0xFFF, msg.param2 & 0xFFF);
        break;
    default:
        break;
    }
    SendMessage(WM::PAINT);
}

void CMainFinish::OnDownKey()
{
    _status.keyDown = true;
    // PressKey's result chooses the rear camera. The page's view, the paused output and the
    // running output all follow it.
    bool rear = PressKey(KEY_DOWN);
    ShowView(rear);
    BmWorks* engine = BmWorks::Inst();
    BmVideo::SetVisible(false);
    engine->PauseVideoOut(rear ? Front : Rear);
    engine->RunVideoOut(rear ? Rear : Front);
    SleepMs(VIEW_SWITCH_PAUSE_MS);
    BmVideo::SetVisible(true);
}

void CMainFinish::OnTouch(int x, int y)
{
    if (x >= SWITCH_LEFT && x <= SWITCH_RIGHT && y >= SWITCH_TOP && y <= SWITCH_BOTTOM) {
        obj_common* cam = GetComponent(VIEW);
        VK_ASSERT(cam != nullptr);
        ShowCamera(Toggle(cam) ? VocRear : VocFront);
        return;
    }
    bool left = x < CORNER_LEFT_BELOW;
    bool right = x >= CORNER_RIGHT_FROM;
    bool top = y < CORNER_TOP_BELOW;
    bool bottom = y >= CORNER_BOTTOM_FROM;
    // A point must be in a left or right band and also in a top or bottom band. For example, (200,
    // 10) is in the top band but on neither side, so it is ignored.
    if (!(left || right) || !(top || bottom))
        return;
    // Index 0 is top-left, 1 top-right, 2 bottom-left and 3 bottom-right, matching the component
    // ids from CORNER_TOP_LEFT. For example, (450, 300) is bottom and right, giving 3.
    int corner = (bottom ? 2 : 0) + (right ? 1 : 0);
    _touched[corner] = true;
    obj_common* mark = GetComponent(CORNER_TOP_LEFT + corner);
    VK_ASSERT(mark != nullptr);
    mark->SetHide();
    ShowTouchItem();
}

void CMainFinish::SoundRecord()
{
    StartAudioTest(MIC_AUDIO);
}

void CMainFinish::SoundPlay()
{
    // `_played` lets only one thread ever be assigned to `_player`. Assigning to a std::thread
    // that is still joinable would terminate the program.
    if (_played)
        return;
    _played = true;
    _player = std::thread([] {
        NameThisThread("MicPlay");
        std::system(MIC_PLAY);
    });
}

void CMainFinish::OnShutDown(ipc_msg_t& msg)
{
    // The backlight goes off before the base class handles the shutdown.
    std::system(BACKLIGHT_OFF);
    ProductionTest::OnShutDown(msg);
}

} // namespace vk
