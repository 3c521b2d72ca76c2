// Ignition, parking entry and reboot as the run mode's handlers see them, one
// row after another on one recorder: what each posts, the mode it leaves and
// the timer it arms.

#include "dashrec/core/Pref.h"
#include "dashrec/menus/EmmcInfo.h"
#include "dashrec/ui/UITimer.h"
#include "tests/runmode/Harness.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace runmode;

// Mode is derived from the recorder's own state: normal is checked first, then parking, and
// anything else counts as RESTART, which is how the reboot row reads after OnReboot.
enum Mode { NORMAL, PARKING, RESTART };

Mode ModeOf(CMainDvr* dvr)
{
    return dvr->IsNormalMode() ? NORMAL : dvr->IsParkingMode() ? PARKING : RESTART;
}

// Calls the handler directly with the ignition state in param1, so what it posts can be drained at
// once without running the loop.
void Acc(int onOff)
{
    ipc_msg_t msg = Message(WND::CMAIN_DVR, WM::ACC, onOff);
    Singleton<CMainDvr>::Inst()->OnAcc(msg);
}

// The timer service delivers an expired timer once and forgets it.
void Expire(vk::TIMER::ID id)
{
    // Killing the timer before firing means Armed reads -1 afterwards, as it would once the
    // service had delivered it; without this, the power-down row would still see time left.
    Singleton<vk::UITimer>::Inst()->Kill(WND::CMAIN_DVR, id);
    FireTimer(id);
}

// Writes the wear value into a life_time file under EmmcInfo's path. The rows pass values that
// their names call worn and not writable.
void EmmcWear(const char* lifeTime)
{
    Shell("mkdir -p '" + vk::EmmcInfo::_path + "'");
    Shell("echo " + std::string(lifeTime) + " > '" + vk::EmmcInfo::_path + "life_time'");
}

vk::Pref* Prefs()
{
    return Singleton<vk::Pref>::Inst();
}

TEST(Ignition, FollowsTheIgnitionIntoAndOutOfParking)
{
    PrepareBoard();
    CMainDvr* dvr = InitializeRecorder();
    // Both expected posts recur across several rows, so they are built once here.
    const Posted shutdownAccOff { WND::CMAIN_DVR, WM::SHUTDOWN, vk::Micom::ACC_OFF, 0 };
    const Posted startParking { WND::LIVEVIEW, WM::START_PARKING_MODE, 0, 0 };
    struct Case {
        const char* name;
        std::function<void()> setup;
        std::function<void()> act;
        std::vector<Posted> posted;
        Mode mode;
        vk::TIMER::ID timer;
        long long armedMs; // -1: not armed
    };
    // The rows share one recorder and run in order, so each row starts from the state the previous
    // row left. For example, the card and parking set up in the third row are what let the fourth
    // row find the recorder parked.
    const Case cases[] = {
        { "ACC on while driving changes nothing", [] {}, [] { Acc(vk::PARAM1::ACC_ON); }, {}, NORMAL,
          TIMER::NO_SDCARD_IN_PARKING_MODE, -1 },
        { "ACC off with parking switched off powers down", [] { Prefs()->SetParkingModeOff(); },
          [] { Acc(vk::PARAM1::ACC_OFF); }, { shutdownAccOff }, NORMAL, TIMER::NO_SDCARD_IN_PARKING_MODE, -1 },
        { "ACC off with parking on and a card parks",
          [] {
              Prefs()->SetParkingModeOn();
              InsertCard("");
          },
          [] { Acc(vk::PARAM1::ACC_OFF); }, { startParking }, PARKING, TIMER::NO_SDCARD_IN_PARKING_MODE, -1 },
        { "ACC on while parked drives on", [] {}, [] { Acc(vk::PARAM1::ACC_ON); },
          { { WND::LIVEVIEW, WM::STOP_PARKING_MODE, 1, 0 } }, NORMAL, TIMER::NO_SDCARD_IN_PARKING_MODE, -1 },
        { "ACC on while parked with an update file on the card restarts into the update",
          [dvr] {
              // The previous row already left the recorder driving, so parking is set again before
              // the update file is placed where the handler looks for it.
              dvr->SetParkingMode();
              Shell("touch /mnt/extsd/zentro_v2.bin");
          },
          [] { Acc(vk::PARAM1::ACC_ON); }, { { WND::CMAIN_DVR, WM::REBOOT, 0, 0 } }, PARKING,
          TIMER::NO_SDCARD_IN_PARKING_MODE, -1 },
        { "ACC off without a card parks and gives the card a minute",
          [dvr] {
              // This undoes the update row: the file goes so no reboot is posted, the card is
              // detached, and normal mode is restored so that ACC off is seen as leaving a drive.
              Shell("rm -f /mnt/extsd/zentro_v2.bin");
              RemoveCard();
              dvr->SetNormalMode();
          },
          [] { Acc(vk::PARAM1::ACC_OFF); }, { startParking }, PARKING, TIMER::NO_SDCARD_IN_PARKING_MODE, 60000 },
        { "still parked without a card after the minute: power-down", [] {},
          [] { Expire(TIMER::NO_SDCARD_IN_PARKING_MODE); },
          { { WND::CMAIN_DVR, WM::SHUTDOWN, vk::Micom::NORMAL_OFF_POWER, 0 } }, PARKING,
          TIMER::NO_SDCARD_IN_PARKING_MODE, -1 },
        { "a card back within the minute keeps the recorder running", [dvr] { dvr->SetNormalMode(); },
          [] {
              // The card returns before the minute's timer is delivered, so the only post is the
              // parking start from ACC off, and the timer reads -1 after its expiry.
              Acc(vk::PARAM1::ACC_OFF);
              InsertCard("");
              Expire(TIMER::NO_SDCARD_IN_PARKING_MODE);
          },
          { startParking }, PARKING, TIMER::NO_SDCARD_IN_PARKING_MODE, -1 },
        { "ACC off with a worn eMMC recording never parks",
          [dvr] {
              dvr->SetNormalMode();
              Prefs()->SetInternalStorageRecording();
              EmmcWear("0x0a");
          },
          [] { Acc(vk::PARAM1::ACC_OFF); }, { shutdownAccOff }, NORMAL, TIMER::NO_SDCARD_IN_PARKING_MODE, -1 },
        { "ACC off with an eMMC that cannot be written never parks", [] { EmmcWear("0x01"); },
          [] { Acc(vk::PARAM1::ACC_OFF); }, { shutdownAccOff }, NORMAL, TIMER::NO_SDCARD_IN_PARKING_MODE, -1 },
        { "a reboot closes the live view to the dummy window and ends in half a second", [] {},
          [dvr] {
              ipc_msg_t msg = Message(WND::CMAIN_DVR, WM::REBOOT);
              dvr->OnReboot(msg);
          },
          { { WND::LIVEVIEW, WM::CLOSE, WND::DUMMY, 0 } }, RESTART, TIMER::REBOOT, 500 },
    };
    // Draining after setup drops anything the setup posted, so only the act's posts are compared.
    for (const Case& c : cases) {
        c.setup();
        Drain();
        c.act();
        EXPECT_EQ(Drain(), c.posted) << c.name;
        EXPECT_EQ(ModeOf(dvr), c.mode) << c.name;
        EXPECT_EQ(Armed(c.timer), c.armedMs) << c.name;
    }
    dvr->Finalize();
}

// While the eMMC records, the update is looked for on the card at its second
// mount point, which stays up only where an update waits for the restart.
TEST(Ignition, AnUpdateLookedForOnTheCardWhileTheEmmcRecordsLeavesNoMountBehind)
{
    PrepareBoard();
    CMainDvr* dvr = InitializeRecorder();
    Prefs()->SetInternalStorageRecording();
    // The layout string is passed unchanged to the card formatter, so the card carries partitions
    // rather than a blank image.
    InsertCard("hd hd 30 30 sd sd mstar");
    const auto cardAtSecondPoint = [] { return Shell("mountpoint -q /tmp/sd") == 0; };
    // Running two ignitions shows that repeated lookups without an update leave nothing mounted at
    // /tmp/sd, not just the first one.
    for (int ignition = 0; ignition < 2; ++ignition) {
        dvr->SetParkingMode();
        Drain();
        Acc(vk::PARAM1::ACC_ON);
        EXPECT_EQ(Drain(), (std::vector<Posted> { { WND::LIVEVIEW, WM::STOP_PARKING_MODE, 1, 0 } }));
        EXPECT_FALSE(cardAtSecondPoint()) << "ignition " << ignition;
    }
    // The update file is written through a temporary mount that is then unmounted, so any mount
    // found later at /tmp/sd can only be the handler's.
    ASSERT_EQ(Shell("mkdir -p /tmp/card && mount /dev/mmcblk1p1 /tmp/card && touch /tmp/card/zentro_v2.bin"
                    " && umount /tmp/card"),
        0);
    dvr->SetParkingMode();
    Drain();
    Acc(vk::PARAM1::ACC_ON);
    EXPECT_EQ(Drain(), (std::vector<Posted> { { WND::CMAIN_DVR, WM::REBOOT, 0, 0 } }));
    // With an update present, the handler keeps the card mounted for the restart, and the file is
    // reachable there.
    EXPECT_TRUE(cardAtSecondPoint()) << "the update stays where it was found";
    EXPECT_EQ(Shell("test -e /tmp/sd/zentro_v2.bin"), 0);
    dvr->Finalize();
}

} // namespace
