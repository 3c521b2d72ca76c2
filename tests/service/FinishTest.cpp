// The final inspection run mode on the bench, in both variants: the items of
// the factory test on the device's own screen, the four corners and the camera
// switch of the touch screen, the tighter voltage limits, and the finish2
// microphone recording played back on the first OK.

#include "dashrec/modes/CMainFinish.h"
#include "dashrec/ui/Resource.h"
#include "tests/service/ServiceBench.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace service;
using vk::CMainFinish;
using vk::Singleton;
namespace WM = vk::WM;
namespace WND = vk::WND;
namespace PARAM1 = vk::PARAM1;

// Looks up a component of the finish page by its id in the Resource singleton; the tests read each
// item's result through its IsFocused and IsShown flags.
obj_common* FinishItem(int id)
{
    return Singleton<vk::Resource>::Inst()->GetStateComponent(WND::CMAIN_FINISH, id);
}

// Packs a touch point as x in the bits above the low 12 and y in the low 12, so y must stay below
// 4096; Touch(470, 20) is 470 × 4096 + 20 = 1925140.
int Touch(int x, int y)
{
    return x << 12 | y;
}

TEST(Finish, CornersCameraSwitchAndTheItemsOfAGoodUnit)
{
    PrepareProgram();
    // The card carries this variant's marker file, whose content becomes the mode's parameter
    // file; it sets no voltage limit.
    InsertCard("_finish.velmora", "[settings]\nmicom = 7\ngps_nsat = 4\ngps_level = 30\n");
    // The card tool is given 70 × 1024 = 71680 as the image size.
    AttachEmmc(70);
    // Three seconds at 16000 samples a second, 48000 samples of the 440 Hz tone.
    HearTone(3000, 3);
    // The 12.4 V in the scenario lies inside the limits checked after the run.
    auto sim = StartBoard("0s acc on 12.4V\n");

    CMainFinish* finish = Singleton<CMainFinish>::Inst();
    // Initialize runs before ModeRun starts the loop on its own thread.
    finish->Initialize(true);
    {
        ModeRun run(finish);
        // Touches and keys are posted only after the status shows GPS lock, satellites, a measured
        // tone and the MCU, so none of them lands before the screen can judge it.
        ASSERT_TRUE(WaitFor([&] {
            const auto& s = finish->GetStatus();
            return s.gpslock && s.satlock && finish->GetTone() != 0 && s.micom;
        }, 30000)) << "fix, satellites, tone and MCU";
        // Three corners, a touch that is none, the camera switch twice, the last corner.
        for (int point : { Touch(10, 10), Touch(470, 20), Touch(30, 300), Touch(200, 150), Touch(420, 200),
                 Touch(480, 260), Touch(460, 310) })
            run.Post(WND::CMAIN_FINISH, WM::BUTTON, PARAM1::TOUCH, point);
        // The keys go after all seven touches, in the order the bus delivers them.
        for (int key : { PARAM1::KEY_UP, PARAM1::KEY_MENU, PARAM1::KEY_DOWN, PARAM1::KEY_POWER })
            run.Post(WND::CMAIN_FINISH, WM::BUTTON, key);
        // The wait ends once keyOk is set, the last key flag the assertions below check.
        ASSERT_TRUE(WaitFor([&] { return finish->GetStatus().keyOk.load(); }, 10000));
        // Takes the total time before the keys are handled and waits for it to grow by one, so the
        // screen has updated after the last key before EXIT is posted.
        float seen = finish->GetTotalTime();
        ASSERT_TRUE(WaitFor([&] { return finish->GetTotalTime() >= seen + 1.0f; }, 10000)) << "two more updates";
        // Exit posts EXIT and joins the thread, so every read below sees a stopped mode.
        run.Exit();
    }
    EXPECT_TRUE(finish->IsLoaded());
    // The card's file sets neither limit, so both come from the mode itself.
    EXPECT_FLOAT_EQ(finish->GetSettings().minVoltage, 11.5f);
    EXPECT_FLOAT_EQ(finish->GetSettings().maxVoltage, 12.5f);
    // All twelve items are expected focused, which is how this page marks a passed item.
    for (int id : { CMainFinish::GPS_ITEM, CMainFinish::GPS_TIME, CMainFinish::RTC_ITEM, CMainFinish::GSENSOR_ITEM,
             CMainFinish::MCU_ITEM, CMainFinish::ACC_ITEM, CMainFinish::TEMPERATURE, CMainFinish::VOLTAGE,
             CMainFinish::EEPROM_ITEM, CMainFinish::STORAGE_ITEM, CMainFinish::MIC_ITEM, CMainFinish::TOUCH_ITEM })
        EXPECT_TRUE(FinishItem(id)->IsFocused()) << "item " << id;
    // Each corner must count as touched and have its marker hidden; the touch at (200, 150)
    // matched no corner and no switch.
    for (int corner = 0; corner < CMainFinish::CORNERS; ++corner) {
        EXPECT_TRUE(finish->IsTouched(corner)) << corner;
        EXPECT_FALSE(FinishItem(CMainFinish::CORNER_TOP_LEFT + corner)->IsShown()) << corner;
    }
    // The switch toggled the view twice; the DOWN key and then POWER each chose the rear.
    EXPECT_TRUE(FinishItem(CMainFinish::VIEW)->IsFocused());
    EXPECT_TRUE(finish->IsRearViewShown());
    const auto& status = finish->GetStatus();
    EXPECT_TRUE(status.keyUp && status.keyDown && status.keyMenu && status.keyOk);
    for (int id : { CMainFinish::KEY_UP, CMainFinish::KEY_MENU, CMainFinish::KEY_DOWN, CMainFinish::KEY_OK })
        EXPECT_TRUE(FinishItem(id)->IsShown() && FinishItem(id)->IsFocused()) << "key " << id;
    // Exactly one playback of the 440 Hz file, and no recording to /tmp/stest.pcm, in this
    // variant.
    std::string shims = ShimLog();
    EXPECT_EQ(Count(shims, "aplay ./rsc/sound/tone440hz.wav"), 1u) << shims;
    EXPECT_EQ(Count(shims, "/tmp/stest.pcm"), 0u) << shims;
    SaveScreen("finish_pass.png");
    // The mode is finalized before the simulator that plays its MCU and GPS is stopped.
    finish->Finalize();
    sim->Stop();
}

TEST(Finish, TheSecondVariantMeasuresTheVoiceAndPlaysItBackAsRecorded)
{
    PrepareProgram();
    // The second variant's own marker; its file raises the upper voltage limit to 14.0.
    InsertCard("_finish2.velmora", "[settings]\nvoltage_max = 14.0\n");
    // Six seconds of tone, 96000 samples, cover the 80000 the 5 s recording takes.
    HearTone(3000, 6);
    auto sim = StartBoard("0s acc on 13.0V\n");

    CMainFinish* finish = Singleton<CMainFinish>::Inst();
    // Set before Initialize so that Initialize loads the second variant's file.
    finish->_finish2_mode = true;
    finish->Initialize(true);
    {
        ModeRun run(finish);
        // Waits for exactly one recorder start before the OKs are posted.
        ASSERT_TRUE(WaitFor([&] { return Count(ShimLog(), "arecord") == 1; }, testsupport::HangBound(30000)));
        // Two OKs in a row: only the first may start a playback, which the count of raw playbacks
        // checks below.
        run.Post(WND::CMAIN_FINISH, WM::BUTTON, PARAM1::KEY_OK);
        run.Post(WND::CMAIN_FINISH, WM::BUTTON, PARAM1::KEY_OK);
        ASSERT_TRUE(WaitFor([&] { return Count(ShimLog(), "aplay -t raw") == 1; }, testsupport::HangBound(30000)));
        // The tone is measured from the recording only after it has been played back.
        ASSERT_TRUE(WaitFor([&] { return finish->GetTone() != 0; }, testsupport::HangBound(30000))) << "the recording measured";
        float seen = finish->GetTotalTime();
        ASSERT_TRUE(WaitFor([&] { return finish->GetTotalTime() >= seen + 1.0f; }, testsupport::HangBound(30000))) << "two more updates";
        run.Exit();
    }
    EXPECT_TRUE(finish->IsLoaded()) << "the second variant's own file";
    EXPECT_FLOAT_EQ(finish->GetSettings().maxVoltage, 14.0f);
    EXPECT_TRUE(FinishItem(CMainFinish::VOLTAGE)->IsFocused()) << "13.0 V within 11.5 to 14.0";
    // A 440 Hz tone of amplitude 3000 heard: the mean of |3000 sin| is 3000 x 2/pi.
    EXPECT_NEAR(finish->GetTone(), 1910, 3);
    EXPECT_TRUE(FinishItem(CMainFinish::MIC_ITEM)->IsFocused());
    // The microphone button's text is "Mic:" followed by the measured value in decimal.
    EXPECT_EQ(std::string(static_cast<obj_button*>(FinishItem(CMainFinish::MIC_ITEM))->text_ptr),
        "Mic:" + std::to_string(finish->GetTone()));
    // No touch was posted in this run, so the touch item stays unfocused.
    EXPECT_FALSE(FinishItem(CMainFinish::TOUCH_ITEM)->IsFocused());
    // Recorded and played back at 16000 samples a second, once, the whole 5 s.
    std::string shims = ShimLog();
    EXPECT_EQ(Count(shims, "aplay ./rsc/sound/V_mic_on_k.wav"), 1u) << shims;
    EXPECT_EQ(Count(shims, "arecord -t raw -c 1 -D hw:0,0 -f S16_LE -d 5 -r 16000 /tmp/stest.pcm"), 1u) << shims;
    EXPECT_EQ(Count(shims, "aplay -t raw -c 1 -f S16_LE -r 16000 /tmp/stest.pcm"), 1u) << shims;
    EXPECT_EQ(Count(shims, "aplay -t raw"), 1u) << shims;
    // Mono S16_LE: 5 s × 16000 samples × 2 bytes = 160000 bytes.
    EXPECT_EQ(ReadFile("/tmp/stest.pcm").size(), 5u * 16000 * 2);
    // This variant never plays the 440 Hz tone file.
    EXPECT_EQ(Count(shims, "tone440hz"), 0u) << shims;
    SaveScreen("finish2.png");
    finish->Finalize();
    sim->Stop();
}

} // namespace
