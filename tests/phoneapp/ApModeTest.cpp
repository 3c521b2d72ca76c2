// The screen while the phone browses the device: the loop pool handed to the
// phone and to the run mode again for the pages on the recording medium, a
// close to itself refused, the idle back-light, and the down key that ends
// Wi-Fi.

#include "CardHelpers.h"
#include "UiTestSupport.h"

#include "dashrec/core/MessageQueue.h"
#include "dashrec/core/Pref.h"
#include "dashrec/dvr/ApMode.h"
#include "dashrec/dvr/CMainDvr.h"
#include "dashrec/dvr/FileLoop.h"
#include "dashrec/ui/UITimer.h"
#include "tests/devices/BusMessages.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sys/stat.h>

namespace {

using devtest::Posted;
using vk::FileLoop;
using vk::Singleton;
namespace WND = vk::WND;
namespace WM = vk::WM;
namespace TIMER = vk::TIMER;

ipc_msg_t Message(int cmd, int param1, int param2 = 0)
{
    return { WND::APMODE, cmd, param1, param2, nullptr };
}

class ApModeWindow : public testing::Test {
protected:
    // The display is set to OFF because only that setting arms the back-light timer (see
    // OnlyTheDisplaySetToOffArmsTheTimer). The mount must find both files, so each case starts
    // from a pool of two. The final TakePosted(0) drains what set-up posted, so each case sees
    // only its own posts.
    void SetUp() override
    {
        vk::Pref* pref = Singleton<vk::Pref>::Inst();
        pref->SetSdCardRecording();
        pref->SetLCDDisplay(vk::SYSTEM::DISPLAY::OFF);
        vk::UIQueue::Inst()->Init();
        ASSERT_TRUE(media::Insert("sd", "/tmp/sd.img", 600));
        MakeFile("EVEN261210-100000R.MP4");
        MakeFile(".EVEN90925-000040R.TMP");
        loop->Init();
        loop->Mount();
        ASSERT_EQ(RearEvents(), 2u);
        devtest::TakePosted(0);
    }

    // Finalize pairs with the Init in SetUp, because the queue is a singleton shared by every
    // case.
    void TearDown() override { vk::UIQueue::Inst()->Finalize(); }

    static void MakeFile(const std::string& name)
    {
        // mkdir fails on an existing folder and the result is ignored, so MakeFile can be called
        // for any number of files.
        mkdir("/mnt/extsd", 0755);
        mkdir("/mnt/extsd/EVENT", 0755);
        // The temporary stream writes one byte and is closed at the end of the statement, before
        // the loop mounts.
        std::ofstream("/mnt/extsd/EVENT/" + name) << "x";
    }

    size_t RearEvents() const { return loop->List(FileLoop::EVENT, FileLoop::REAR).size(); }

    void Send(int cmd, int param1, int param2 = 0)
    {
        ipc_msg_t msg = Message(cmd, param1, param2);
        // The window is driven directly and synchronously, so each check right after Send sees the
        // handled message.
        window.OnMessage(msg);
    }

    FileLoop* loop = Singleton<FileLoop>::Inst();
    vk::CMainDvr* dvr = Singleton<vk::CMainDvr>::Inst();
    // A fresh window for each case, while the loop, the recorder and the preferences stay
    // singletons across cases.
    vk::ApMode window { WND::APMODE };
};

TEST_F(ApModeWindow, PagesOnTheMediumTakeThePoolUntilTheWindowCloses)
{
    const Posted paint { WND::APMODE, WM::PAINT, 0, 0 };
    const Posted toLiveview { WND::APMODE, WM::CHANGE_PAGE, WND::LIVEVIEW, 0 };
    // The medium's pages hand it back to the run mode, which reads it as at
    // an insertion (runmode_hang_tests): here no medium is in its use, and
    // the pool stays empty.
    const struct {
        int useMedium;
        size_t whileShown;
        size_t afterClose;
    } cases[] = { { 0, 2, 2 }, { 1, 0, 0 } };
    for (const auto& c : cases) {
        Send(WM::INIT, c.useMedium);
        EXPECT_EQ(RearEvents(), c.whileShown) << c.useMedium;
        EXPECT_EQ(devtest::TakePosted(0), std::vector<Posted> { paint });

        // A close whose target is APMODE itself posts nothing and leaves the pool as it was.
        Send(WM::CLOSE, WND::APMODE, 0);
        EXPECT_EQ(RearEvents(), c.whileShown) << "a close to itself is refused";
        EXPECT_EQ(devtest::TakePosted(0), std::vector<Posted> {});

        // A close naming LIVEVIEW is turned into a CHANGE_PAGE to LIVEVIEW posted from APMODE.
        Send(WM::CLOSE, WND::LIVEVIEW, 0);
        EXPECT_EQ(RearEvents(), c.afterClose) << c.useMedium;
        EXPECT_EQ(devtest::TakePosted(0), std::vector<Posted> { toLiveview });
    }
}

// The phone's pages on the medium while the card does not answer: the
// window opens without waiting on the card (the lists are the phone's to read).
TEST_F(ApModeWindow, ACardThatDoesNotAnswerDoesNotHoldTheOpening)
{
    // Formats the partition and adds an EVENT folder, then remounts so later reads go to the card.
    ASSERT_EQ(testsupport::Shell("mkfs.vfat /dev/mmcblk1p1 >/dev/null && mount /dev/mmcblk1p1 /mnt/extsd"
                                 " && mkdir /mnt/extsd/EVENT && umount /mnt/extsd && mount /dev/mmcblk1p1 /mnt/extsd"),
              0);
    const std::string hangs = std::string(std::getenv("DASHREC_HOST_DIR")) + "/card.hangs";
    testsupport::WriteFile(hangs, "");
    // INIT runs on its own thread so the test can bound how long opening takes while the marker
    // holds the card.
    auto shown = std::async(std::launch::async, [this] { Send(WM::INIT, 1); });
    EXPECT_EQ(shown.wait_for(std::chrono::milliseconds(testsupport::HangBound(5000))), std::future_status::ready);
    // Removing the marker lets the card answer, and waiting here ensures the send has ended before
    // the card is unmounted.
    unlink(hangs.c_str());
    shown.wait();
    testsupport::Shell("umount /mnt/extsd");
}

TEST_F(ApModeWindow, TheBackLightGoesOffWhenIdleAndTheDownKeyEndsWiFi)
{
    vk::UITimer* timers = Singleton<vk::UITimer>::Inst();
    Send(WM::INIT, 0);
    EXPECT_TRUE(dvr->IsLcdOn());
    // Opening with the display set to OFF turns the LCD on and arms its off timer for the full
    // LCD_OFF_TIME_MS.
    EXPECT_EQ(timers->Remaining(WND::APMODE, TIMER::APMODE_TURN_OFF_LCD), vk::Pref::LCD_OFF_TIME_MS);

    Send(WM::TIMER, TIMER::APMODE_TURN_OFF_LCD);
    EXPECT_FALSE(dvr->IsLcdOn());
    // The timer is killed first, so the Remaining check below can only pass if the key press armed
    // it again.
    timers->Kill(WND::APMODE, TIMER::APMODE_TURN_OFF_LCD);
    Send(WM::BUTTON, vk::PARAM1::KEY_UP);
    EXPECT_TRUE(dvr->IsLcdOn());
    EXPECT_EQ(timers->Remaining(WND::APMODE, TIMER::APMODE_TURN_OFF_LCD), vk::Pref::LCD_OFF_TIME_MS);
    // Drains what the up key posted, so the next check sees only the down key's posts.
    devtest::TakePosted(0);

    Send(WM::BUTTON, vk::PARAM1::KEY_DOWN);
    const std::vector<Posted> expected {
        { WND::CMAIN_DVR, WM::WIFI, 0, 0 },
        { WND::APMODE, WM::CLOSE, WND::LIVEVIEW, WND::APMODE },
    };
    EXPECT_EQ(devtest::TakePosted(0), expected);
}

TEST_F(ApModeWindow, OnlyTheDisplaySetToOffArmsTheTimer)
{
    Singleton<vk::Pref>::Inst()->SetLCDDisplay(vk::SYSTEM::DISPLAY::SEC30);
    Send(WM::INIT, 0);
    // A display setting other than OFF leaves no timer, which Remaining reports as -1.
    EXPECT_EQ(Singleton<vk::UITimer>::Inst()->Remaining(WND::APMODE, TIMER::APMODE_TURN_OFF_LCD), -1);
}

TEST(ApModeScreen, IsThePlainMenuBackground)
{
    uitest::UseBuildResources();
    vk::Resource* resource = vk::Resource::Inst();
    resource->Init(480, 320, true);
    resource->SetPage(WND::APMODE);
    vk::ApMode window { WND::APMODE };
    ipc_msg_t paint { WND::APMODE, WM::PAINT, 0, 0, nullptr };
    window.OnMessage(paint);

    uitest::Screenshot shot("apmode");
    SDL_Surface* background = IMG_Load("rsc/images/4870_bg_menu.png");
    ASSERT_NE(background, nullptr);
    // For the 480x320 page: a corner, the centre and the opposite corner are each compared with
    // the background image.
    for (auto [x, y] : { std::pair { 5, 5 }, { 240, 160 }, { 470, 310 } })
        EXPECT_EQ(shot.At(x, y), uitest::PixelAt(background, x, y)) << x << "," << y;
    SDL_FreeSurface(background);
    resource->Finalize();
}

} // namespace
