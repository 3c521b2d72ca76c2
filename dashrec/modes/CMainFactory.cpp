/*
 * Factory test mode on ProductionTest. Start mounts the card, starts the services, loads the
 * settings, then sets the GPS minimum from them before entering the page. Each Update advances the
 * times, the LEDs and the camera cycle. Each key marks its status and repaints.
 */
#include "dashrec/modes/CMainFactory.h"

#include "bmworks/bmworks.h"
#include "dashrec/core/CMain.h"
#include "dashrec/core/MessageQueue.h"
#include "dashrec/core/Pref.h"
#include "dashrec/core/Sound.h"
#include "dashrec/devices/GPS.h"


namespace vk {

namespace {

// Brace initialisation assigns the fields in order, so the order must match the fields of
// ProductionTest::PageIds.
const ProductionTest::PageIds FACTORY_PAGE = {
    CMainFactory::GPS_ITEM,
    CMainFactory::GPS_TIME,
    CMainFactory::RTC_ITEM,
    CMainFactory::CLOCK,
    CMainFactory::GSENSOR_ITEM,
    CMainFactory::WIFI_ITEM,
    CMainFactory::MCU_ITEM,
    CMainFactory::MCU_VERSION,
    CMainFactory::ACC_ITEM,
    CMainFactory::TEMPERATURE,
    CMainFactory::VOLTAGE,
    CMainFactory::TOTAL_TIME,
    CMainFactory::SW_VERSION,
    CMainFactory::EEPROM_ITEM,
    CMainFactory::STORAGE_ITEM,
    CMainFactory::REFERENCES,
    CMainFactory::MIC_ITEM,
    CMainFactory::LANGUAGE,
    CMainFactory::VIEW,
    CMainFactory::KEY_OK,
    CMainFactory::KEY_MENU,
    CMainFactory::KEY_UP,
    CMainFactory::KEY_DOWN,
};

// Updates of 500 ms: the front view from the fifth, the rear from the tenth.
const int FRONT_VIEW_COUNT = 5;
// The rear view shows once the count exceeds this value, which is on the tenth update.
const int REAR_VIEW_COUNT = 9;

} // namespace

CMainFactory::CMainFactory()
    : ProductionTest(WND::CMAIN_FACTORY, "CMainFactory", FACTORY_PAGE, CMain::FACTORY_FILE, Settings(),
        FACTORY_SERVICES)
{
}

void CMainFactory::Start()
{
    MountCard();
    StartServices();
    _running = true;
    LoadSettings();
    InitBmworks(FACTORY_VIEW);
    ToneRecord();
    // Reads _settings, which LoadSettings filled above.
    Singleton<GPS>::Inst()->SetMinNSat(_settings.satellite);
    EnterPage();
    RunLoop();
}

void CMainFactory::Finalize()
{
    // Stops the loop state and drops the buffer, then joins the tone workers before the services
    // are finalized.
    _running = false;
    _readbuffer.reset();
    JoinToneWorkers();
    FinalizeServices();
}

void CMainFactory::OnInit(ipc_msg_t& msg)
{
    // The counter restarts on each entry, so the first front view comes on the fifth update.
    _cam_count = 0;
    ProductionTest::OnInit(msg);
}

void CMainFactory::Update()
{
    UpdateTimes();
    AlternateLeds();
    AlternateCameras();
}

void CMainFactory::AlternateCameras()
{
    ++_cam_count;
    // Counts 1 to 4 and 6 to 9 return here. Count 5 shows the front view. Count 10 shows the rear
    // view and resets the count to 0, so the cycle repeats every ten updates.
    if (_cam_count != FRONT_VIEW_COUNT && _cam_count <= REAR_VIEW_COUNT)
        return;
    bool rear = _cam_count > REAR_VIEW_COUNT;
    obj_common* down = GetComponent(KEY_DOWN);
    VK_ASSERT(down != nullptr);
    // KEY_DOWN passes while the rear view is shown.
    SetPass(down, rear);
    ShowView(rear);
    ShowCamera(rear ? VocRear : VocFront);
    if (rear)
        _cam_count = 0;
}

void CMainFactory::OnButton(ipc_msg_t& msg)
{
    Singleton<Sound>::Inst()->Play(Sound::button);
    switch (msg.param1) {
    case PARAM1::KEY_UP:
        _status.keyUp = true;
        PressKey(KEY_UP);
        break;
    case PARAM1::KEY_DOWN: {
        _status.keyDown = true;
        // PressKey reports which view now applies, and the camera follows it.
        bool rear = PressKey(KEY_DOWN);
        ShowView(rear);
        ShowCamera(rear ? VocRear : VocFront);
        break;
    }
    case PARAM1::KEY_OK:
    // The power key acts as OK.
    case PARAM1::KEY_POWER:
        PressOk();
        break;
    case PARAM1::KEY_MENU:
        _status.keyMenu = true;
        PressKey(KEY_MENU);
        break;
    default:
        break;
    }
    // Repaints after every key, including keys that are not handled above.
    SendMessage(WM::PAINT);
}

} // namespace vk
