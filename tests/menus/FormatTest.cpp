// Formatting the recording medium: the dialogs, the progress screen with each
// request, the markers and preferences it leaves for the launcher, the done
// and restart screens.

#include "dashrec/core/Pref.h"
#include "dashrec/devices/LED.h"
#include "dashrec/menus/FormatDialogs.h"
#include "dashrec/menus/FormatRequest.h"
#include "dashrec/ui/Resource.h"
#include "host/display/LcdShot.h"
#include "tests/menus/MenuBus.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace menutest {
namespace {

using vk::Pref;
using vk::Singleton;
namespace STR = vk::STR;
namespace RECORDING = vk::RECORDING;
namespace FormatRequest = vk::FormatRequest;

// A request that matches none of the FormatRequest values. It is opened directly on the formatting
// screen, and the PhoneApp case expects it to be handled with the current settings.
const int PHONE_APP_REQUEST = 999;
// Markers() reports found files in this array's order, so every expected marker list must follow
// it. Files not listed here, such as /tmp/pr, are never reported.
const char* const MARKERS[] = { "/tmp/format", "/tmp/blk1", "/tmp/fwqhd", "/tmp/ffhd", "/tmp/fhd", "/tmp/rfhd",
                                "/tmp/p30", "/tmp/k30", "/tmp/k0" };

// Builds on MenuBus, whose pages, boxes and seen records capture the page changes, message boxes
// and messages that each test checks.
class Format : public MenuBus {
protected:
    // Settings in use: parking on, HD. Kept for the next start: parking off, full HD.
    void PendChanges()
    {
        // The values in use and the pending temp values differ in both parking and video size, so
        // the markers and saved settings show which side a request applied.
        Pref* pref = Prefs();
        pref->SetParkingModeOn();
        pref->SetVideoSize(RECORDING::VIDEO_SIZE::HD);
        pref->SetTempParkingMode(vk::PARKING::MODE::OFF);
        pref->SetTempVideoSize(RECORDING::VIDEO_SIZE::FHD);
    }

    // Reports which of the MARKERS exist, in array order.
    std::vector<std::string> Markers() const
    {
        std::vector<std::string> found;
        for (const char* marker : MARKERS)
            if (Exists(marker))
                found.push_back(marker);
        return found;
    }

    // Whether a page change to wnd with this param was recorded.
    bool Paged(int wnd, int param) const
    {
        return std::find(pages.begin(), pages.end(), std::make_pair(wnd, param)) != pages.end();
    }
};

struct RequestCase {
    const char* name;
    int request; // the INIT's param1 of the formatting screen
    // With viaDialog set, the format dialog is opened with request | WND::MEMORY and OK is
    // pressed; otherwise the formatting screen is opened directly with request.
    bool viaDialog;
    bool sdCard;
    bool parking;
    RECORDING::VIDEO_SIZE::VALUE videoSize;
    // The expected marker files, in MARKERS order.
    std::vector<std::string> markers;
    const char* log;
};

// Lets gtest print a failing case by its name instead of its bytes.
void PrintTo(const RequestCase& c, std::ostream* os)
{
    *os << c.name;
}

class FormatRequestTest : public Format, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(FormatRequestTest, SettlesSettingsAndLeavesMarkers)
{
    const RequestCase& c = GetParam();
    if (c.sdCard)
        InsertCard(BIG_CARD_MIB);
    else
        UseEmmc();
    PendChanges();

    // Captures stdout so the FORMAT log line that names the chosen settings can be searched for.
    testing::internal::CaptureStdout();
    if (c.viaDialog) {
        Open(WND::MENU_FORMAT, c.request | WND::MEMORY);
        Select(STR::OK);
    } else {
        Open(WND::FORMATTING, c.request);
    }
    std::string out = testsupport::CapturedStdout();

    EXPECT_EQ(dvr->CurrentWindow(), WND::FORMATTING);
    if (c.viaDialog) {
        EXPECT_TRUE(Paged(WND::FORMATTING, c.request));
    }
    // The marker set depends on the request. Within this suite, /tmp/blk1 appears only with a
    // card, /tmp/k0 only with parking off, and the video-size marker follows the applied size: FHD
    // gives /tmp/ffhd, HD /tmp/fhd and WQHD /tmp/fwqhd.
    EXPECT_EQ(Markers(), c.markers);
    EXPECT_NE(out.find(c.log), std::string::npos) << out;
    EXPECT_NE(out.find("[CFormatting]OnSuccess"), std::string::npos);
    // The progress screen's close timer must be armed and run out within 10 s.
    long long progress = Remaining(WND::FORMATTING, TIMER::CLOSE_PAGE);
    EXPECT_GT(progress, 0);
    EXPECT_LE(progress, 10000);
    EXPECT_TRUE(Singleton<vk::LED>::Inst()->State() & vk::LED::FORMAT);
    EXPECT_TRUE(Played("V_format_begins", 1));
    EXPECT_EQ(TextId(WND::FORMATTING, 1000), c.sdCard ? STR::FORMATTING_SD : STR::FORMATTING_INTERNAL_MEMORY);

    // What the restart will find: the settings were saved.
    Prefs()->Load();
    EXPECT_EQ(Prefs()->IsParkingModeOn(), c.parking);
    EXPECT_EQ(Prefs()->GetVideoSize(), c.videoSize);
    EXPECT_EQ(Prefs()->IsInternalStorageUsed(), !c.sdCard);
}

// Temp applies the pending values (parking off, FHD). Default gives parking on and WQHD. Current
// and PhoneApp keep the values in use (parking on, HD). PhoneApp shows the same log line as
// Current.
INSTANTIATE_TEST_SUITE_P(Requests, FormatRequestTest, ::testing::Values(
    RequestCase { "Temp", FormatRequest::USE_TEMP, true, true, false, RECORDING::VIDEO_SIZE::FHD,
                  { "/tmp/format", "/tmp/blk1", "/tmp/ffhd", "/tmp/rfhd", "/tmp/p30", "/tmp/k0" }, "[FORMAT]Use temp value" },
    RequestCase { "Default", FormatRequest::USE_DEFAULT, true, false, true, RECORDING::VIDEO_SIZE::WQHD,
                  { "/tmp/format", "/tmp/fwqhd", "/tmp/rfhd", "/tmp/p30", "/tmp/k30" }, "[FORMAT]Use default value" },
    RequestCase { "Current", FormatRequest::USE_CURRENT, true, true, true, RECORDING::VIDEO_SIZE::HD,
                  { "/tmp/format", "/tmp/blk1", "/tmp/fhd", "/tmp/rfhd", "/tmp/p30", "/tmp/k30" }, "[FORMAT]Use current setting" },
    RequestCase { "PhoneApp", PHONE_APP_REQUEST, false, false, true, RECORDING::VIDEO_SIZE::HD,
                  { "/tmp/format", "/tmp/fhd", "/tmp/rfhd", "/tmp/p30", "/tmp/k30" }, "[FORMAT]Use current setting" }),
    [](const ::testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });


TEST_F(Format, DialogShowsTheMediumItFormatsAndIsDrawn)
{
    InsertCard(BIG_CARD_MIB);
    testing::internal::CaptureStdout();
    Open(WND::MENU_FORMAT, FormatRequest::USE_CURRENT | WND::MEMORY);
    std::string out = testsupport::CapturedStdout();
    // The dialog logs its caller and its request word; the check matches the exact text.
    EXPECT_NE(out.find("[CMenuFormat]OnInit, _caller:2600, _format:0x00F30000"), std::string::npos);
    EXPECT_EQ(TextId(WND::MENU_FORMAT, 1000), STR::FORMAT_SD);
    EXPECT_EQ(TextId(WND::MENU_FORMAT, 1001), STR::SD_ALL_FILE_DELETE);
    EXPECT_EQ(TextId(WND::MENU_FORMAT, 1002), STR::RESTART_AFTER_FORMAT);
    // The dialog polls the card every 1000 ms.
    EXPECT_EQ(Remaining(WND::MENU_FORMAT, TIMER::FORMAT_CHEKC_CARD), 1000);

    std::string dir = std::string(std::getenv("DASHREC_BINARY_DIR")) + "/screenshots/menus";
    Shell("mkdir -p " + dir);
    // Three DOWN presses move the focus to OK before the screen is saved, so the focused state is
    // what gets drawn.
    Key(PARAM1::KEY_DOWN); // from HOME to the return button
    Key(PARAM1::KEY_DOWN);
    Key(PARAM1::KEY_DOWN); // OK
    EXPECT_TRUE(host::SaveLcdPng(Singleton<vk::Resource>::Inst()->GetHandle(), (dir + "/format_dialog.png").c_str()));

    // The internal memory names itself instead.
    RemoveCard();
    UseEmmc();
    Open(WND::MENU_FORMAT, FormatRequest::USE_CURRENT | WND::MEMORY);
    EXPECT_EQ(TextId(WND::MENU_FORMAT, 1000), STR::FORMAT_INTERNAL_MEMORY);
    EXPECT_EQ(TextId(WND::MENU_FORMAT, 1001), STR::MEMROY_ALL_FILE_DELETE);
    EXPECT_TRUE(host::SaveLcdPng(Singleton<vk::Resource>::Inst()->GetHandle(), (dir + "/format_dialog_memory.png").c_str()));
}

TEST_F(Format, DialogRefusesASmallCardFollowsARemovedOneAndLeavesByItsItems)
{
    // A card of 8192 MiB or less is refused with a box; the dialog stays open, and no format
    // marker is written.
    InsertCard(8192); // not more than 8192 MiB
    Open(WND::MENU_FORMAT, FormatRequest::USE_CURRENT | WND::MEMORY);
    Select(STR::OK);
    EXPECT_EQ(boxes, std::vector<int>({ STR::USE_16GB_OR_MORE }));
    EXPECT_EQ(dvr->CurrentWindow(), WND::MENU_FORMAT);
    EXPECT_FALSE(Exists("/tmp/format"));

    // Back from the box the dialog still carries its request.
    UseEmmc();
    // Opening with WND::MESSAGE_BOX as param stands for the return from the box. OK must still
    // start the request the dialog was first opened with.
    Open(WND::MENU_FORMAT, WND::MESSAGE_BOX);
    Select(STR::OK);
    EXPECT_EQ(pages.back(), std::make_pair(int(WND::FORMATTING), int(FormatRequest::USE_CURRENT)));
    // Switches back to card recording after UseEmmc, so that the part below watches a card.
    Prefs()->SetSdCardRecording();

    // A card that goes away closes the dialog to its caller within a tick.
    Open(WND::MENU_FORMAT, FormatRequest::USE_CURRENT | WND::MEMORY);
    // A tick with the card present only re-arms the poll at 1000 ms.
    Fire(WND::MENU_FORMAT, TIMER::FORMAT_CHEKC_CARD);
    EXPECT_EQ(Remaining(WND::MENU_FORMAT, TIMER::FORMAT_CHEKC_CARD), 1000);
    RemoveCard();
    size_t before = pages.size();
    // With the card gone, OK must start nothing until the next tick closes the dialog.
    Select(STR::OK); // no card: nothing
    EXPECT_EQ(pages.size(), before);
    Fire(WND::MENU_FORMAT, TIMER::FORMAT_CHEKC_CARD);
    EXPECT_EQ(pages.back(), std::make_pair(int(WND::MEMORY), int(WND::MENU_FORMAT)));

    // CANCEL goes back to the caller (MEMORY), while MENU and HOME go to the live view.
    Prefs()->SetInternalStorageRecording();
    Open(WND::MENU_FORMAT, FormatRequest::USE_CURRENT | WND::MEMORY);
    Select(STR::CANCEL);
    EXPECT_EQ(pages.back(), std::make_pair(int(WND::MEMORY), int(WND::MENU_FORMAT)));
    Open(WND::MENU_FORMAT, FormatRequest::USE_CURRENT | WND::MEMORY);
    Key(PARAM1::KEY_MENU);
    EXPECT_EQ(pages.back(), std::make_pair(int(WND::LIVEVIEW), int(WND::MENU_FORMAT)));
    Open(WND::MENU_FORMAT, FormatRequest::USE_CURRENT | WND::MEMORY);
    Select(STR::HOME);
    EXPECT_EQ(pages.back(), std::make_pair(int(WND::LIVEVIEW), int(WND::MENU_FORMAT)));

    // HOME with pending settings that need a format opens the dialog again with them.
    Prefs()->SetTempVideoSize(RECORDING::VIDEO_SIZE::HD);
    Select(STR::HOME);
    EXPECT_EQ(pages.back(), std::make_pair(int(WND::MENU_FORMAT), FormatRequest::TEMP_FROM_LIVEVIEW));
    EXPECT_EQ(dvr->CurrentWindow(), WND::MENU_FORMAT);
    Select(STR::CANCEL);
    EXPECT_EQ(pages.back(), std::make_pair(int(WND::LIVEVIEW), int(WND::MENU_FORMAT)));
}

TEST_F(Format, ForcedDialogFormatsTheMemoryWithCurrentSettingsAndArmsTheParkingShutdownOncePerRun)
{
    UseEmmc();
    // In parking mode the first poll tick arms a 60 s timer; when it fires, exactly one SHUTDOWN
    // goes to the main DVR window.
    dvr->SetParkingMode();
    Open(WND::FORCE_FORMAT, 0);
    EXPECT_EQ(TextId(WND::FORCE_FORMAT, 1000), STR::FORMAT_REQUIRED_FOR_RECORDING);
    EXPECT_EQ(TextId(WND::FORCE_FORMAT, 1001), STR::MEMROY_ALL_FILE_DELETE);
    // MENU is ignored, so no page change is recorded.
    Key(PARAM1::KEY_MENU); // no way out but formatting
    EXPECT_TRUE(pages.empty());

    Fire(WND::FORCE_FORMAT, TIMER::FORMAT_CHEKC_CARD);
    EXPECT_EQ(Remaining(WND::FORCE_FORMAT, TIMER::NO_SDCARD_IN_PARKING_MODE), 60000);
    Fire(WND::FORCE_FORMAT, TIMER::NO_SDCARD_IN_PARKING_MODE);
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), Is(WND::CMAIN_DVR, WM::SHUTDOWN, 0)), 1);
    // A second showing in the same run arms nothing.
    Open(WND::FORCE_FORMAT, 0);
    Fire(WND::FORCE_FORMAT, TIMER::FORMAT_CHEKC_CARD);
    EXPECT_EQ(Remaining(WND::FORCE_FORMAT, TIMER::NO_SDCARD_IN_PARKING_MODE), -1);

    // OK_ENG starts a USE_CURRENT format. With parking on, the markers include /tmp/k30, and there
    // is no /tmp/blk1 because the medium is the internal memory.
    Prefs()->SetParkingModeOn();
    Select(STR::OK_ENG);
    EXPECT_EQ(pages.back(), std::make_pair(int(WND::FORMATTING), int(FormatRequest::USE_CURRENT)));
    EXPECT_EQ(Markers(), std::vector<std::string>({ "/tmp/format", "/tmp/fwqhd", "/tmp/rfhd", "/tmp/p30", "/tmp/k30" }));
}

TEST_F(Format, ForcedDialogClosesToTheLiveViewWhenTheCardGoes)
{
    InsertCard(BIG_CARD_MIB);
    Open(WND::FORCE_FORMAT, 0);
    // Once the card is gone, the next tick closes the forced dialog to the live view without
    // arming the parking shutdown.
    RemoveCard();
    Fire(WND::FORCE_FORMAT, TIMER::FORMAT_CHEKC_CARD);
    EXPECT_EQ(pages.back(), std::make_pair(int(WND::LIVEVIEW), int(WND::FORCE_FORMAT)));
    EXPECT_EQ(Remaining(WND::FORCE_FORMAT, TIMER::NO_SDCARD_IN_PARKING_MODE), -1);
}

TEST_F(Format, ProgressDoneAndRestartLeadToTheExit)
{
    InsertCard(BIG_CARD_MIB);
    // The boot mode saved before formatting must still be stored once the restart screen is
    // reached.
    Prefs()->SetBootStatus(vk::SYSTEM::BOOT_MODE::MESSAGE_ONLY);
    Open(WND::FORMATTING, FormatRequest::USE_CURRENT);
    // No key acts while formatting is in progress.
    Key(PARAM1::KEY_MENU); // no key acts
    EXPECT_TRUE(pages.empty());
    // The progress timer leads to the done screen, which plays the end prompt and waits 5 s. That
    // screen's timer then leads to the restart screen, armed for 1 s.
    Fire(WND::FORMATTING, TIMER::CLOSE_PAGE);
    EXPECT_EQ(dvr->CurrentWindow(), WND::FORMAT_SUCCESS);
    EXPECT_TRUE(Played("V_format_ends", 1));
    EXPECT_EQ(TextId(WND::FORMAT_SUCCESS, 1000), STR::SD_FORMAT_DONE);
    EXPECT_EQ(Remaining(WND::FORMAT_SUCCESS, TIMER::FORMAT_SUCCESS), 5000);
    Fire(WND::FORMAT_SUCCESS, TIMER::FORMAT_SUCCESS);
    EXPECT_EQ(dvr->CurrentWindow(), WND::RESTART);
    EXPECT_EQ(Remaining(WND::RESTART, TIMER::RESTART), 1000);
    Prefs()->Load();
    EXPECT_EQ(Prefs()->GetBootMode(), vk::SYSTEM::BOOT_MODE::MESSAGE_ONLY);

    // The restart runs in a child process so that the test process survives it. Success is the
    // child's exit status 0 and the RESTART line in its log.
    int status = runmode::RunInChild([&] {
        ipc_msg_t timer = runmode::Message(WND::RESTART, WM::TIMER, TIMER::RESTART);
        dvr->OnDefault(timer);
    });
    EXPECT_EQ(status, 0);
    EXPECT_NE(ReadFile("/tmp/child.log").find("[Restart]====================== RESTART"), std::string::npos);
}

// Markers of an earlier request go first.
TEST_F(Format, StaleMarkersGoFirst)
{
    UseEmmc();
    Prefs()->SetVideoSize(RECORDING::VIDEO_SIZE::WQHD);
    Prefs()->SetParkingModeOn();
    // Leftover markers from an earlier request, plus /tmp/pr, which is not one. The format must
    // remove the stale markers and write only its own.
    ASSERT_EQ(Shell("touch /tmp/blk1 /tmp/ffhd /tmp/k0 /tmp/pr"), 0);
    Open(WND::FORMATTING, FormatRequest::USE_CURRENT);
    EXPECT_EQ(Markers(), std::vector<std::string>({ "/tmp/format", "/tmp/fwqhd", "/tmp/rfhd", "/tmp/p30", "/tmp/k30" }));
    EXPECT_TRUE(Exists("/tmp/pr")) << "not a format marker";
    Fire(WND::FORMATTING, TIMER::CLOSE_PAGE);
    EXPECT_EQ(dvr->CurrentWindow(), WND::FORMAT_SUCCESS);
}

// A marker that cannot be made fails the request as a whole: no half request
// is left for the launcher, the settings stay as they were, in use and saved,
// the screen says which medium failed, and the done screen is skipped.
TEST_F(Format, AMarkerThatCannotBeMadeFailsTheRequestAndKeepsTheSettings)
{
    const struct {
        const char* medium;
        bool sdCard;
        STR::ID failed;
    } cases[] = {
        { "memory", false, STR::MEMORY_FORMAT_FAILURE },
        { "sd", true, STR::SD_FORMAT_FAILURE },
    };
    Prefs()->SetLanguage(vk::SYSTEM::LANGUAGE::ENGLISH);
    // A directory at the frame-rate marker's path makes that marker impossible to write. The
    // directory is kept for both cases.
    ASSERT_EQ(Shell("mkdir /tmp/p30"), 0); // where the frame-rate marker goes
    for (const auto& c : cases) {
        SCOPED_TRACE(c.medium);
        if (c.sdCard) {
            InsertCard(BIG_CARD_MIB);
            Prefs()->SetSdCardRecording();
        } else {
            UseEmmc();
        }
        PendChanges();
        // Saves the settings in use, so that the reload below can prove the failed request stored
        // nothing.
        Prefs()->Save();
        testing::internal::CaptureStdout();
        Open(WND::FORMATTING, FormatRequest::USE_TEMP);
        std::string out = testsupport::CapturedStdout();
        EXPECT_NE(out.find("[CFormatting]/tmp/p30 can not be written"), std::string::npos) << out;
        EXPECT_EQ(TextId(WND::FORMATTING, 1000), c.failed);
        // Only the blocking directory remains; every marker already written by the request has
        // been removed.
        EXPECT_EQ(Markers(), std::vector<std::string>({ "/tmp/p30" })) << "only what stood in the way";
        EXPECT_TRUE(Prefs()->IsParkingModeOn()) << "not applied";
        EXPECT_EQ(Prefs()->GetVideoSize(), RECORDING::VIDEO_SIZE::HD);
        Prefs()->Load();
        EXPECT_TRUE(Prefs()->IsParkingModeOn()) << "not saved";
        EXPECT_EQ(Prefs()->GetVideoSize(), RECORDING::VIDEO_SIZE::HD);
        std::string dir = std::string(std::getenv("DASHREC_BINARY_DIR")) + "/screenshots/menus";
        Shell("mkdir -p " + dir);
        // In English and in Korean, whose glyphs come from a font of their own.
        const std::pair<vk::SYSTEM::LANGUAGE::VALUE, const char*> languages[]
            = { { vk::SYSTEM::LANGUAGE::KOREAN, "_ko" }, { vk::SYSTEM::LANGUAGE::ENGLISH, "" } };
        // Korean is drawn first and English last, so the language set at the start holds for the
        // next case.
        for (const auto& [language, suffix] : languages) {
            Prefs()->SetLanguage(language);
            Singleton<vk::Resource>::Inst()->Draw(false);
            EXPECT_TRUE(host::SaveLcdPng(Singleton<vk::Resource>::Inst()->GetHandle(),
                (dir + "/formatting_failed_" + c.medium + suffix + ".png").c_str()));
        }
        // After a failure, the close timer leads straight to the restart screen and skips the done
        // screen.
        Fire(WND::FORMATTING, TIMER::CLOSE_PAGE);
        EXPECT_EQ(dvr->CurrentWindow(), WND::RESTART);
    }
}

TEST_F(Format, AMessageForAnotherWindowIsRefused)
{
    UseEmmc();
    // The dialog is built directly and given a message addressed to another window. It must log
    // the rejection and change no page; Settle lets any queued work run before the checks.
    vk::CMenuFormat dialog(WND::MENU_FORMAT);
    ipc_msg_t stray = runmode::Message(WND::MEMORY, WM::BUTTON, PARAM1::KEY_MENU);
    testing::internal::CaptureStdout();
    dialog.OnMessage(stray);
    Settle();
    std::string out = testsupport::CapturedStdout();
    EXPECT_NE(out.find("[CMenuFormat]A message from WND:2600. REGECTEDn"), std::string::npos) << out;
    EXPECT_TRUE(pages.empty());
}

} // namespace
} // namespace menutest
