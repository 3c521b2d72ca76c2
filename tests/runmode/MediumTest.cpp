// The 300 ms medium check with real card nodes coming and going, the MCU
// watchdog over a pty, and recording-file errors counted into /data/app.

#include "dashrec/assist/SpeedCam.h"
#include "dashrec/core/MessageQueue.h"
#include "dashrec/core/Pref.h"
#include "dashrec/devices/Micom.h"
#include "dashrec/dvr/CardInsertion.h"
#include "dashrec/dvr/FileLoop.h"
#include "dashrec/ui/UITimer.h"
#include "host/board/McuModel.h"
#include "host/board/PtyLine.h"
#include "host/board/Sysfs.h"
#include "tests/runmode/Harness.h"
#include "tests/speedcam/DbFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace runmode;

const char* const GOOD_LAYOUT = "wqhd fhd 30 30 sd sd mstar";

// Counts the normal front files the file loop lists: zero once the card is out or unmounted, and
// more than ten on a mounted card of GOOD_LAYOUT in these cases.
size_t PoolSize()
{
    return Singleton<vk::FileLoop>::Inst()->List(vk::FileLoop::NORMAL, vk::FileLoop::FRONT).size();
}

// Writes the slot's detect node directly, so the slot reports a card with no block device behind
// it; a failed write ends only this helper, since a gtest ASSERT returns from the function it is
// in.
void CardDetect(bool detected)
{
    ASSERT_TRUE(board::WriteNode("/sys/sdcard0/detect", detected ? "1" : "0"));
}

class Medium : public ::testing::Test {
protected:
    void SetUp() override { PrepareBoard(); }
    // Each case of this fixture sets _dvr before anything can fail, so Finalize has a recorder to
    // end.
    void TearDown() override { _dvr->Finalize(); }

    // One medium check as its timer delivers it; what it posted.
    std::vector<Posted> Check()
    {
        // Killing the timer first means the period read back after firing is the one the check
        // armed for itself, not one left from an earlier check.
        Singleton<vk::UITimer>::Inst()->Kill(WND::CMAIN_DVR, TIMER::CMAIN_CHECK_SDCARD);
        FireTimer(TIMER::CMAIN_CHECK_SDCARD);
        EXPECT_EQ(Armed(TIMER::CMAIN_CHECK_SDCARD), 300) << "re-armed";
        return Drain();
    }

    // Checks as their timer runs them until one posts something: a card put
    // in is judged on a worker, and its verdict comes at the insertion's
    // check or, on a busy machine, at a later one.
    std::vector<Posted> CheckUntilPosted()
    {
        // With the check period of 300 ms and an answer bound of, say, 10000 ms, this allows 50
        // checks, about 15 s: the bound plus 5 s for a busy machine.
        const int checks = (vk::CardInsertion::ANSWER_BOUND_MS + 5000) / CMainDvr::CHECK_SDCARD_TIME_COUNT;
        std::vector<Posted> posted;
        // The assignment inside the condition stops at the first check that posts; if every check
        // is quiet, the last empty result is returned.
        for (int i = 0; i < checks && (posted = Check()).empty(); ++i)
            usleep(CMainDvr::CHECK_SDCARD_TIME_COUNT * 1000);
        return posted;
    }

    CMainDvr* _dvr = nullptr;
};

TEST_F(Medium, CardOutAndInWhileParked)
{
    InsertCard(GOOD_LAYOUT);
    MountCard();
    _dvr = InitializeRecorder();
    ASSERT_TRUE(_dvr->IsSdCardOn());
    ASSERT_GT(PoolSize(), 10u);
    // Parking mode is set before the card goes, so the removal below is handled the way it is
    // while parked.
    _dvr->SetParkingMode();

    RemoveCard();
    // A removal is seen by the check itself, with no worker, so one Check is enough, with
    // parameter 0 where an insertion posts 1.
    EXPECT_EQ(Check(), (std::vector<Posted> { { WND::LIVEVIEW, WM::SD_CARD, 0, 0 } }));
    EXPECT_FALSE(_dvr->IsSdCardOn());
    EXPECT_EQ(PoolSize(), 0u);
    EXPECT_TRUE(WaitFor([] { return Count(ShimLog(), "insert_sd") == 1; })) << "the insert-card prompt, played aside";
    // Only while parked: the parking-mode no-card timer is armed for 60000 ms.
    EXPECT_EQ(Armed(TIMER::NO_SDCARD_IN_PARKING_MODE), 60000);

    InsertCard(GOOD_LAYOUT);
    MountCard();
    EXPECT_EQ(CheckUntilPosted(), (std::vector<Posted> { { WND::LIVEVIEW, WM::SD_CARD, 1, 0 } }));
    EXPECT_TRUE(_dvr->IsSdCardOn());
    EXPECT_GT(PoolSize(), 10u) << "the pool mounted again";
    // A card already judged posts nothing again; the check posts only on a change.
    EXPECT_EQ(Check(), std::vector<Posted> {}) << "nothing changed";
}

TEST_F(Medium, AnInsertedCardLeadsToTheWindowItsStateNeeds)
{
    _dvr = InitializeRecorder();
    struct Case {
        const char* name;
        std::function<void()> insert;
        std::vector<Posted> posted;
    };
    const Case cases[] = {
        { "a card of this layout records", [] { InsertCard(GOOD_LAYOUT); MountCard(); },
          { { WND::LIVEVIEW, WM::SD_CARD, 1, 0 } } },
        { "a card of another layout is offered a format", [] { InsertCard("hd hd 30 30 sd sd mstar"); },
          { { WND::LIVEVIEW, WM::CLOSE, WND::FORCE_FORMAT, WND::LIVEVIEW } } },
        { "a card without a file system is a write error", [] { InsertCard(""); },
          { { WND::LIVEVIEW, WM::CLOSE, WND::SD_WRITE_ERROR, WND::LIVEVIEW } } },
    };
    // Each case removes its card and runs one more check, so the next case starts from an empty
    // slot; the ASSERT ends the loop if the slot still reads as on.
    for (const Case& c : cases) {
        c.insert();
        EXPECT_EQ(CheckUntilPosted(), c.posted) << c.name;
        RemoveCard();
        // What this check posts is the removal, which the case does not examine.
        Check();
        ASSERT_FALSE(_dvr->IsSdCardOn()) << c.name;
    }
}

TEST_F(Medium, ACardInTheSlotWithoutADeviceIsADummyAfterFiveChecks)
{
    _dvr = InitializeRecorder();
    // Unlike the insertion verdicts, this write error carries 0 as its last parameter, not
    // LIVEVIEW.
    const Posted writeError { WND::LIVEVIEW, WM::CLOSE, WND::SD_WRITE_ERROR, 0 };
    CardDetect(true);
    for (int i = 1; i < 5; ++i)
        EXPECT_EQ(Check(), std::vector<Posted> {}) << "check " << i;
    // Four quiet checks and then the write error on the fifth: the dummy card is counted, not
    // judged at once.
    EXPECT_EQ(Check(), std::vector<Posted> { writeError }) << "check 5";
    // A check without the card starts the count again.
    for (int i = 1; i < 5; ++i)
        EXPECT_EQ(Check(), std::vector<Posted> {}) << "check " << i;
    // Clearing detect for a single check is enough to reset the count, so the next write error
    // again takes five checks.
    CardDetect(false);
    Check();
    CardDetect(true);
    for (int i = 1; i < 5; ++i)
        EXPECT_EQ(Check(), std::vector<Posted> {}) << "after a reset, check " << i;
    EXPECT_EQ(Check(), std::vector<Posted> { writeError });
}

// The MCU's end of its serial line: the frames the program sends.
class McuLine {
public:
    // Binds the pty end at the path the program opens as the MCU line.
    bool Bind() { return _line.Bind("/dev/ttyS1"); }
    void ReportPowerOn()
    {
        // The program's IsPowerOn turns true only after it reads this frame, which the test polls
        // for below.
        board::McuModel::Bytes info = board::McuModel::InfoFrame(false);
        _line.Write(info.data(), info.size());
    }
    // Reads until the line stays silent for waitMs, so every frame sent up to then is collected
    // and described, in the order received.
    std::vector<std::string> Frames(int waitMs = 300)
    {
        std::vector<board::McuFrame> frames;
        uint8_t bytes[64];
        ssize_t n = 0;
        while ((n = _line.Read(bytes, sizeof(bytes), waitMs)) > 0)
            _mcu.Receive(bytes, static_cast<size_t>(n), frames);
        std::vector<std::string> described;
        for (const board::McuFrame& frame : frames)
            described.push_back(board::DescribeFrame(frame));
        return described;
    }

private:
    board::PtyLine _line;
    board::McuModel _mcu;
};

TEST(Watchdog, EnabledOnceTheMcuReportsPowerThenKickedEveryThreeSeconds)
{
    ASSERT_TRUE(board::LayOutSysfs());
    McuLine mcu;
    ASSERT_TRUE(mcu.Bind());
    vk::Micom* micom = Singleton<vk::Micom>::Inst();
    micom->Init();
    micom->Start();
    Singleton<vk::UITimer>::Inst()->Init(10);
    // The first frame after Start is the START command, sent before any watchdog timer fires.
    ASSERT_EQ(mcu.Frames(), std::vector<std::string> { "START 0 0" });

    // Two firings with no power report show the enable is retried rather than dropped, and that no
    // frame goes out meanwhile.
    for (int retry = 0; retry < 2; ++retry) {
        FireTimer(TIMER::CMAIN_ENABLE_WATCHDOG);
        EXPECT_EQ(mcu.Frames(), std::vector<std::string> {}) << "power still off";
        EXPECT_EQ(Armed(TIMER::CMAIN_ENABLE_WATCHDOG), 1000) << "retried every second";
    }
    mcu.ReportPowerOn();
    // Polls for up to about one second, 100 times 10 ms, for the program to take in the power
    // report.
    for (int i = 0; i < 100 && !micom->IsPowerOn(); ++i)
        usleep(10000);
    FireTimer(TIMER::CMAIN_ENABLE_WATCHDOG);
    EXPECT_EQ(mcu.Frames(), std::vector<std::string> { "WDT_EN 0 1" });
    EXPECT_EQ(Armed(TIMER::CMAIN_RESET_WATCHDOG), 3000);
    for (int kick = 0; kick < 2; ++kick) {
        FireTimer(TIMER::CMAIN_RESET_WATCHDOG);
        EXPECT_EQ(mcu.Frames(), std::vector<std::string> { "WDT_RESET 0 10" });
        EXPECT_EQ(Armed(TIMER::CMAIN_RESET_WATCHDOG), 3000);
    }
    micom->Finalize();
}

TEST(WriteErrors, TwoRestartRecordingAndTheThirdRestartsTheProgram)
{
    PrepareBoard();
    vk::UIQueue::Inst()->Init();
    Singleton<vk::UITimer>::Inst()->Init(10);
    // An empty layout gives a card with no file system, which nothing mounts.
    InsertCard("");
    CMainDvr* dvr = Singleton<CMainDvr>::Inst();
    const Posted restart { WND::LIVEVIEW, WM::RECORD_RESTART, 0, 0 };

    // Errors of a medium that is not mounted are not counted.
    FireTimer(TIMER::FILE_WRITE_FAILED);
    EXPECT_EQ(Drain(), std::vector<Posted> {});
    EXPECT_FALSE(dvr->IsMounted());

    // The card's own file system at the mount point.
    ASSERT_EQ(Shell("mount -t tmpfs card /mnt/extsd && mkdir /mnt/extsd/SYSTEM"), 0);
    ASSERT_TRUE(dvr->IsMounted());
    FireTimer(TIMER::FILE_WRITE_FAILED);
    FireTimer(TIMER::FILE_OPEN_FAILED);
    // A write failure and an open failure each post one restart and count one into their own file
    // under /data/app.
    EXPECT_EQ(Drain(), (std::vector<Posted> { restart, restart }));
    EXPECT_EQ(ReadFile("/data/app/FileWriteFailed"), "1\n");
    EXPECT_EQ(ReadFile("/data/app/FileOpenFailed"), "1\n");
    EXPECT_NE(ReadFile("/data/app/dev.ls").find("mmcblk1p1"), std::string::npos) << "the snapshot for diagnosis";

    vk::Pref* pref = Singleton<vk::Pref>::Inst();
    pref->SetBootStatus(vk::SYSTEM::BOOT_MODE::MESSAGE_ONLY);
    // In the child, the counts stand at one write and one open failure, so this write failure is
    // the third in all and ends the program, with status 0.
    int status = RunInChild([] { FireTimer(TIMER::FILE_WRITE_FAILED); });
    EXPECT_EQ(status, 0) << ReadFile("/tmp/child.log");
    EXPECT_NE(ReadFile("/tmp/child.log").find("WriteErrorCount & exit"), std::string::npos);
    EXPECT_EQ(ReadFile("/data/app/FileWriteFailed"), "2\n");
    // Neither end marker is written: this exit asks for a restart, not a power-off.
    EXPECT_NE(access("/tmp/exit", F_OK), 0) << "no marker: the launcher starts the program again";
    EXPECT_NE(access("/tmp/shutdown", F_OK), 0);
    pref->Init();
    // Re-reading the preferences shows that the boot mode set before the exit was kept for the
    // next start.
    EXPECT_EQ(pref->GetBootMode(), vk::SYSTEM::BOOT_MODE::MESSAGE_ONLY) << "the next start announces as this one";
    Shell("umount /mnt/extsd");
    vk::UIQueue::Inst()->Finalize();
}

TEST(SpeedCamDatabase, TheEmmcCopyWinsUnlessMissingOrDamaged)
{
    const char* const emmc = "/data/app/sc_cam.idb";
    struct Case {
        const char* what;
        off_t emmcSize; // -1: none; 0: whole
        const char* loaded;
        const char* logged;
    } cases[] = {
        {"whole", 0, "EMMC", "[SpeedCam]Load /data/app/sc_cam.idb success"},
        {"truncated after its header", 20, "SHIPPED",
         "[SpeedCamDB]/data/app/sc_cam.idb holds 20 bytes, not the 64 of 2 records"},
        {"missing", -1, "SHIPPED", "[SpeedCam]laod /data/app/sc_cam.idb fail"},
    };
    Shell("mkdir -p /data/app /app/kvo");
    speedcam_test::Camera camera{1, 0, 60, 0, 127.0, 37.5, 127.0, 37.501};
    speedcam_test::WriteDb("/app/kvo/sc_cam.idb", {camera}, "SHIPPED");
    for (const Case& c : cases) {
        // Removing the eMMC copy first keeps one case's file out of the next; the missing case
        // relies on it.
        std::remove(emmc);
        if (c.emmcSize >= 0)
            speedcam_test::WriteDb(emmc, {camera, camera}, "EMMC");
        if (c.emmcSize > 0) {
            ASSERT_EQ(truncate(emmc, c.emmcSize), 0);
        }
        // Each in a program of its own: a database once loaded stays.
        int status = RunInChild([] {
            Singleton<CMainDvr>::Inst()->LoadSpeedCamDB();
            std::printf("version %s\n", Singleton<vk::SpeedCam>::Inst()->Version());
            // Flushing before _exit is needed because _exit does not flush stdio, and the version
            // line would not reach the log.
            std::fflush(stdout);
            _exit(0);
        });
        EXPECT_EQ(status, 0) << c.what;
        std::string log = ReadFile("/tmp/child.log");
        // Both the version line and the expected log line must appear, so a load that falls back
        // must also say why.
        EXPECT_NE(log.find(std::string("version ") + c.loaded + "\n"), std::string::npos) << c.what << ": " << log;
        EXPECT_NE(log.find(c.logged), std::string::npos) << c.what << ": " << log;
    }
}

} // namespace
