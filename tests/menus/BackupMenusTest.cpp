// The backup menus that start a copy to the SD card: the first one waiting
// for the file lists, which list each item asks for, and where a missing,
// blank or FAT card leads.

#include "CardHang.h"
#include "MenuWindows.h"

#include "common/CardBounds.h"
#include "dashrec/core/Pref.h"
#include "dashrec/core/SdCard.h"
#include "dashrec/menus/CBackupFile.h"
#include "dashrec/menus/CCopyMenu.h"
#include "dashrec/menus/CopyList.h"
#include "dashrec/menus/FileLists.h"
#include "dashrec/menus/FormatRequest.h"

#include <chrono>
#include <functional>

namespace {

using namespace menutest;
using testsupport::kFault;
using vk::BackupMedium;
using vk::CopyList;
namespace LISTTYPE = vk::LISTTYPE;

// Whole milliseconds elapsed on the steady clock since start. The count is truncated, so 1999.9 ms
// reads as 1999, and wall-clock changes cannot skew the timing checks.
long long MsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Fixture for the copy menus. SetUp makes COPY_RECENT and COPY_FOLDER real windows and fixes the
// preferences, so each test starts recording to internal storage with both parking settings off.
class BackupMenus : public MenuWindows {
protected:
    void SetUp() override
    {
        MenuWindows::SetUp();
        Use<vk::CRecent>(WND::COPY_RECENT);
        Use<vk::CFolder>(WND::COPY_FOLDER);
        // Kept in the fixture so a test can switch the recording target or parking mode between
        // its cases.
        pref = vk::Singleton<vk::Pref>::Inst();
        pref->SetInternalStorageRecording();
        pref->SetParkingModeOff();
        pref->SetTempParkingMode(vk::PARKING::MODE::OFF);
    }

    // A backup card: blank, or with one FAT32 partition entry written through
    // the card's own device, so that no stale cache of the device hides it.
    void InsertCard(bool fat)
    {
        // Make and attach run in one shell, so a failed make skips the attach. An ASSERT in this
        // void helper returns only from InsertCard, so the calling test carries on after a failure
        // here.
        ASSERT_EQ(Shell(CardTool() + " make /tmp/sd.img 600 && " + CardTool() + " attach sd /tmp/sd.img"), 0);
        // With fat false the card stays blank, which the copy menus answer with the format dialog
        // or the box.
        if (fat) {
            ASSERT_EQ(Shell("python3 -c \"f=open('/dev/mmcblk1','r+b'); f.seek(450); f.write(bytes([0x0C])); "
                            "f.seek(454); f.write((2048).to_bytes(4,'little')+(1226752).to_bytes(4,'little')); "
                            "f.seek(510); f.write(bytes([0x55,0xAA]))\""),
                0);
        }
    }

    // Recordings the file lists find: names only, no card needed.
    void Record(const std::string& folder, int moments)
    {
        // Each moment adds one front and one rear file, so Record(folder, 2) leaves four files,
        // the count the folder test expects.
        for (int i = 0; i < moments; ++i)
            for (const char* camera : { "F", "R" })
                ASSERT_EQ(Shell("mkdir -p /mnt/extsd/" + folder + " && touch /mnt/extsd/" + folder + "/NORM251210-12000"
                              + std::to_string(i) + camera + ".MP4"),
                    0);
        // The reload is requested before Open, so Open rescans the folders and sees the files just
        // made.
        vk::Singleton<vk::FileLists>::Inst()->SetReload();
        vk::Singleton<vk::FileLists>::Inst()->Open();
    }

    vk::Pref* pref = nullptr;
};

TEST_F(BackupMenus, TheFirstMenuWaitsForTheListsThenOpensACopyMenuOnlyWithACardToCopyTo)
{
    Use<vk::CBackupFile>(WND::BACKUP_FILE);
    // Reads a component's visibility straight from the window's resource state.
    auto shown = [](int id) { return vk::Resource::Inst()->GetStateComponent(WND::BACKUP_FILE, id)->IsShown(); };
    // Forcing a reload means the window opens while the lists are still loading, which is the wait
    // checked below.
    vk::Singleton<vk::FileLists>::Inst()->SetReload();
    Open(WND::BACKUP_FILE, WND::MAINMENU);
    EXPECT_FALSE(shown(5)) << "the USB format item";
    seen.clear();
    // MENU is pressed before the lists are ready. The UPDATE message marks them ready, and nothing
    // may have closed by then.
    Press(PARAM1::KEY_MENU);
    ASSERT_TRUE(PumpUntil(Is(WND::BACKUP_FILE, WM::UPDATE), 5000));
    EXPECT_EQ(ClosedTo(WND::BACKUP_FILE).first, 0) << "keys wait for the lists";
    for (int id = 2000; id <= 2008; id++)
        EXPECT_FALSE(shown(id)) << "clock frame " << id;

    seen.clear();
    // No card has been inserted yet, so the first copy item ends in the box over the main menu.
    Choose(2);
    EXPECT_EQ(ClosedTo(WND::BACKUP_FILE), std::make_pair(int(WND::MESSAGE_BOX), int(WND::MAINMENU))) << "no card";

    InsertCard(true);
    const struct {
        int button;
        WND::ID menu;
    } items[] = {
        { 2, WND::COPY_RECENT },
        { 3, WND::COPY_FOLDER },
        { 4, WND::SELECT_FILE },
    };
    // Choosing closes the window, so each item reopens it. seen is cleared after Open so ClosedTo
    // sees only the close caused by this choice.
    for (const auto& item : items) {
        Open(WND::BACKUP_FILE, WND::MAINMENU);
        seen.clear();
        Choose(item.button);
        EXPECT_EQ(ClosedTo(WND::BACKUP_FILE), std::make_pair(int(item.menu), int(WND::BACKUP_FILE)));
    }
    Open(WND::BACKUP_FILE, WND::MAINMENU);
    Screenshot("backup_file");
    seen.clear();
    Press(PARAM1::KEY_MENU);
    // Once the lists are in, MENU closes to the previous menu within a second.
    ASSERT_TRUE(PumpUntil(Is(WND::BACKUP_FILE, WM::CLOSE), 1000));
    EXPECT_EQ(ClosedTo(WND::BACKUP_FILE), std::make_pair(int(WND::PREVIOUS_MENU), int(WND::BACKUP_FILE)));
}

TEST_F(BackupMenus, EachRecentItemAsksForItsListOnAFatCard)
{
    InsertCard(true);
    const struct {
        int button;
        LISTTYPE::VALUE kind;
    } items[] = {
        { 2, LISTTYPE::LAST_5_MINUTES_LIST },
        { 3, LISTTYPE::LAST_15_MINUTES_LIST },
        { 4, LISTTYPE::LAST_30_MINUTES_LIST },
        { 5, LISTTYPE::SD_CAPACITY_LIST },
    };
    for (const auto& item : items) {
        // Type and media are first set to other values, so the checks below show that the chosen
        // item wrote them rather than an earlier iteration.
        CopyList::Inst()->SetListType(LISTTYPE::PLAYBACK_FILE_LIST);
        CopyList::Inst()->SetListMedia(vk::LISTMEDIA::USB);
        Open(WND::COPY_RECENT, WND::BACKUP_FILE);
        seen.clear();
        Choose(item.button);
        EXPECT_EQ(ClosedTo(WND::COPY_RECENT), std::make_pair(int(WND::COPY_PROCEDURE), int(WND::COPY_RECENT)));
        EXPECT_EQ(CopyList::Inst()->GetListType(), item.kind);
        EXPECT_EQ(CopyList::Inst()->GetListMedia(), vk::LISTMEDIA::SDCARD);
    }
    Open(WND::COPY_RECENT, WND::BACKUP_FILE);
    Screenshot("copy_recent");
}

TEST_F(BackupMenus, WithoutABackupCardTheBoxAndWithABlankOneTheFormatFirst)
{
    Open(WND::COPY_RECENT, WND::BACKUP_FILE);
    seen.clear();
    Choose(2);
    EXPECT_EQ(ClosedTo(WND::COPY_RECENT), std::make_pair(int(WND::MESSAGE_BOX), int(WND::MAINMENU))) << "no card";

    InsertCard(false);
    // With the card as the recording target, even a blank card gets the box rather than a format.
    pref->SetSdCardRecording();
    Open(WND::COPY_RECENT, WND::BACKUP_FILE);
    seen.clear();
    Choose(2);
    EXPECT_EQ(ClosedTo(WND::COPY_RECENT), std::make_pair(int(WND::MESSAGE_BOX), int(WND::MAINMENU)))
        << "the card records: nothing to back up to";

    // Only while recording goes to internal storage does the blank card lead to the format dialog,
    // opened with COPY_RECENT as its caller.
    pref->SetInternalStorageRecording();
    Open(WND::COPY_RECENT, WND::BACKUP_FILE);
    seen.clear();
    Choose(2);
    EXPECT_EQ(ClosedTo(WND::COPY_RECENT), std::make_pair(int(WND::SD_FORMAT_DIALOG), int(WND::COPY_RECENT)));
}

TEST_F(BackupMenus, FoldersShowTheirCountsAndAnEmptyOneIsNotCopied)
{
    InsertCard(true);
    Record("NORMAL", 2);
    Open(WND::COPY_FOLDER, WND::BACKUP_FILE);
    // Returns the text of the sub-label at TXTSUB_OFFSET + i, cast to obj_text to reach its
    // string.
    auto sub = [](int i) {
        return std::string(static_cast<obj_text*>(
            vk::Resource::Inst()->GetStateComponent(WND::COPY_FOLDER, vk::MessageHandler::TXTSUB_OFFSET + i))
                               ->text_ptr);
    };
    // Record("NORMAL", 2) made four files, so the normal folder shows 4 and the event folder 0.
    EXPECT_EQ(sub(2), "4");
    EXPECT_EQ(sub(3), "0");
    EXPECT_FALSE(vk::Resource::Inst()->GetStateComponent(WND::COPY_FOLDER, 5)->IsShown()) << "parking mode is off";
    Screenshot("copy_folder");

    seen.clear();
    const SDL_Rect& event = vk::Resource::Inst()->GetStateComponent(WND::COPY_FOLDER, 3)->area;
    // The touch packs x above bit 12 and y in the low 12 bits, 10 px inside the event item. For
    // example, an area at (100, 200) sends (110 << 12) | 210. This only holds while y + 10 stays
    // below 4096.
    vk::UIQueue::Inst()->SendMessage(
        WND::COPY_FOLDER, WM::BUTTON, PARAM1::TOUCH, (event.x + 10) << 12 | (event.y + 10), nullptr);
    PumpFor(300);
    // Touching the empty folder must leave everything open after 300 ms.
    EXPECT_EQ(ClosedTo(WND::COPY_FOLDER).first, 0) << "the event folder is empty";

    Open(WND::COPY_FOLDER, WND::BACKUP_FILE);
    seen.clear();
    Choose(2);
    EXPECT_EQ(ClosedTo(WND::COPY_FOLDER), std::make_pair(int(WND::COPY_PROCEDURE), int(WND::COPY_FOLDER)));
    EXPECT_EQ(CopyList::Inst()->GetListType(), LISTTYPE::NORMAL_RECORD_LIST);

    // With parking mode on, item 5, which was hidden above, must now be shown.
    pref->SetParkingModeOn();
    Open(WND::COPY_FOLDER, WND::BACKUP_FILE);
    EXPECT_TRUE(vk::Resource::Inst()->GetStateComponent(WND::COPY_FOLDER, 5)->IsShown());
}

// A backup card that stops answering holds the main loop, where the menus
// ask it, for a bound once: it is no storage to back up to. While that first
// question is held, the others are answered at once, as of a card not there;
// once it answers, it is a card to back up to again.
TEST_F(BackupMenus, ACardThatDoesNotAnswerIsNoStorageAndHoldsTheMenusABoundAtMost)
{
    // LIFT_MS caps how long the card hangs if it is never lifted. MARGIN_MS absorbs scheduling
    // time on top of each bound.
    const int LIFT_MS = 20000;
    const long long MARGIN_MS = 1500;
    InsertCard(true);
    // Its partition table is read from the card, not from what the kernel kept of it.
    ASSERT_EQ(Shell("blockdev --flushbufs /dev/mmcblk1"), 0) << kFault;
    vk::SdCard* card = vk::Singleton<vk::SdCard>::Inst();
    // The card stays unanswering from here until Lift or LIFT_MS, whichever comes first.
    CardHang hang(LIFT_MS);

    Open(WND::COPY_RECENT, WND::BACKUP_FILE);
    seen.clear();
    auto start = std::chrono::steady_clock::now();
    Choose(2); // LAST_5_MINUTES
    // Even though the card never answers, the choice must come back within the card-answer bound
    // plus margin.
    EXPECT_LT(MsSince(start), CardBounds::BACKUP_CARD_ANSWER_MS + MARGIN_MS) << "the menu waited for the card";
    EXPECT_EQ(ClosedTo(WND::COPY_RECENT), std::make_pair(int(WND::MESSAGE_BOX), int(WND::MAINMENU)))
        << kFault << "a card that does not answer is no storage";

    // While the first question is still held, each of these must give the no-card answer within
    // MARGIN_MS rather than block behind it.
    const struct {
        const char* name;
        std::function<bool()> asNone;
    } questions[] = {
        { "a copy's start", [card] { return card->ReadyForCopy(true) == BackupMedium::Readiness::SILENT; } },
        { "its room, as files are marked", [card] { return card->FreeSpaceWithin() == 0; } },
        { "its size, before it records", [] { return !vk::IsSdCardLargeEnough(); } },
    };
    for (const auto& question : questions) {
        SCOPED_TRACE(question.name);
        start = std::chrono::steady_clock::now();
        EXPECT_TRUE(question.asNone()) << kFault;
        EXPECT_LT(MsSince(start), MARGIN_MS) << "asked again while the first question is held";
    }

    // After Lift, ReadyForCopy is polled until the card reads as FAT again, bounded by
    // HangBound(10000).
    hang.Lift();
    EXPECT_TRUE(testsupport::WaitFor([card] { return card->ReadyForCopy(true) == BackupMedium::Readiness::FAT; },
        testsupport::HangBound(10000)))
        << kFault << "the card answers again";
    Open(WND::COPY_RECENT, WND::BACKUP_FILE);
    seen.clear();
    Choose(2);
    // With the card answering, the same item now opens the copy procedure instead of the box.
    EXPECT_EQ(ClosedTo(WND::COPY_RECENT), std::make_pair(int(WND::COPY_PROCEDURE), int(WND::COPY_RECENT))) << kFault;
}

} // namespace
