// The recorder on a card laid out by cardform: file names, the pre-allocated
// file pool, and the card still sound afterwards.

#include "bmworks/BmNaming.h"
#include "dashrec/core/FatAttributes.h"
#include "dashrec/core/MessageQueue.h"
#include "dashrec/core/Pref.h"
#include "dashrec/core/SdCard.h"
#include "dashrec/core/SystemClock.h"
#include "dashrec/dvr/CMainDvr.h"
#include "dashrec/dvr/EngineCallbacks.h"
#include "dashrec/dvr/FileLoop.h"
#include "dashrec/dvr/RecContoller.h"
#include "dashrec/ui/MessageHandler.h"
#include "dashrec/ui/Resource.h"
#include "dashrec/ui/UITimer.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/UiTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace testsupport;
using vk::Singleton;

class Window : public vk::MessageHandler {
public:
    explicit Window(vk::WND::ID id) : MessageHandler(id, 0) {}
    void OnMessage(ipc_msg_t& msg) override { last = msg; }
    void OnInit(ipc_msg_t&) override {}
    ipc_msg_t last {};
};

void SetClock(int year, int month, int day, int hour, int min, int sec, long usec = 0)
{
    ASSERT_EQ(vk::SystemClock::Set(LocalTime(year, month, day, hour, min, sec, usec)), 0);
}

// A card of that camera layout laid out by cardform, in the slot and mounted as the launcher mounts it.
void InsertCard(const std::string& cameras)
{
    ASSERT_EQ(Shell(CardTool() + " make /tmp/sd.img 8192"), 0);
    ASSERT_EQ(Shell(CardTool() + " attach sd /tmp/sd.img"), 0);
    ASSERT_EQ(Shell(std::string(CARDFORM) + " /dev/mmcblk1 " + cameras + " 30 30 sd sd mstar > /tmp/cardform.txt"), 0);
    ASSERT_EQ(Shell("mkdir -p /mnt/extsd && mount /dev/mmcblk1p1 /mnt/extsd/"), 0);
}

bool Hidden(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY);
    uint32_t attributes = 0;
    bool ok = fd >= 0 && vk::FatAttributes::Get(fd, attributes) == 0;
    if (fd >= 0)
        close(fd);
    return !ok || (attributes & vk::FatAttributes::HIDDEN) != 0;
}

// What the recorder writes into a claimed file, as the file sink does: in
// place, at its start, across a cluster boundary and near its end, never
// past it.
std::string Frames(int seed)
{
    return std::string(70000, static_cast<char>('a' + seed)) + std::to_string(seed);
}

std::vector<off_t> FrameOffsets(int fd)
{
    struct stat info {};
    fstat(fd, &info);
    return { 0, 65536 * 7 + 100, info.st_size - 80000 };
}

bool WriteFrames(const std::string& path, int seed)
{
    int fd = open(path.c_str(), O_RDWR);
    if (fd < 0)
        return false;
    bool written = true;
    for (off_t at : FrameOffsets(fd)) {
        const std::string frames = Frames(seed);
        written = written && pwrite(fd, frames.data(), frames.size(), at) == static_cast<ssize_t>(frames.size());
    }
    return fsync(fd) == 0 && close(fd) == 0 && written;
}

bool HoldsFrames(const std::string& path, int seed)
{
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    bool holds = true;
    for (off_t at : FrameOffsets(fd)) {
        std::string read(Frames(seed).size(), '\0');
        holds = holds && pread(fd, read.data(), read.size(), at) == static_cast<ssize_t>(read.size()) &&
            read == Frames(seed);
    }
    close(fd);
    return holds;
}

off_t SizeOf(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

// While held, a hide (a file's hidden bit set) waits until it is let go, as
// on a card that stops answering just as the hide reaches it.
std::mutex gHideMutex;
std::condition_variable gHideChanged;
bool gHoldHides = false;
bool gHideHeld = false;

void HoldHides(bool hold)
{
    std::lock_guard<std::mutex> lock(gHideMutex);
    gHoldHides = hold;
    gHideHeld = false;
    gHideChanged.notify_all();
}

} // namespace

// The host's FAT attribute requests end here.
extern "C" int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags)
{
    using Call = int (*)(int, const char*, const void*, size_t, int);
    static const Call real = reinterpret_cast<Call>(dlsym(RTLD_NEXT, "fsetxattr"));
    const unsigned long attributes = std::strtoul(std::string(static_cast<const char*>(value), size).c_str(), nullptr, 10);
    if ((attributes & vk::FatAttributes::HIDDEN) != 0) {
        std::unique_lock<std::mutex> lock(gHideMutex);
        gHideHeld = gHoldHides;
        gHideChanged.notify_all();
        gHideChanged.wait(lock, [] { return !gHoldHides; });
    }
    return real(fd, name, value, size, flags);
}

namespace {

const char SCREENS[] = "<screens>\n"
                       "<state id=\"1001\" x=\"0\" y=\"0\" w=\"480\" h=\"320\"></state>\n"
                       "<state id=\"1100\" x=\"0\" y=\"0\" w=\"480\" h=\"320\"></state>\n"
                       "<state id=\"3000\" x=\"0\" y=\"0\" w=\"480\" h=\"320\"></state>\n"
                       "</screens>\n";

// One card for the whole binary: cardform is slow enough to do once.
class Recorder : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_NO_FATAL_FAILURE(InsertCard("wqhd fhd"));
        Singleton<vk::Pref>::Inst()->SetSdCardRecording();
        Singleton<vk::FileLoop>::Inst()->Init();
        Singleton<vk::FileLoop>::Inst()->Mount();

        // The windows' screens are not built yet: pages of their own for the ids used here.
        std::ifstream langFile(uitest::Binary() + "/rsc/_lang.ini");
        std::string lang((std::istreambuf_iterator<char>(langFile)), std::istreambuf_iterator<char>());
        uitest::UseOwnResources("recorder-" + std::to_string(getpid()), SCREENS, lang);
        Singleton<vk::Resource>::Inst()->Init(480, 320, true);
        vk::UIQueue::Inst()->Init();
        Singleton<vk::UITimer>::Inst()->Init(10);
        vk::CMainDvr* dvr = Singleton<vk::CMainDvr>::Inst();
        dvr->RegisterHandler(vk::WND::LIVEVIEW, std::make_shared<Window>(vk::WND::LIVEVIEW));
        dvr->RegisterHandler(vk::WND::MAINMENU, std::make_shared<Window>(vk::WND::MAINMENU));
        dvr->RegisterHandler(vk::WND::MESSAGE_BOX, messageBox);
        dvr->SetPage(vk::WND::LIVEVIEW, 0);
    }

    static void TearDownTestSuite()
    {
        Singleton<vk::Resource>::Inst()->Finalize();
        vk::UIQueue::Inst()->Finalize();
    }

    static std::shared_ptr<Window> messageBox;
};

std::shared_ptr<Window> Recorder::messageBox = std::make_shared<Window>(vk::WND::MESSAGE_BOX);

TEST_F(Recorder, NamesPairFrontAndRearWithinThreeSecondsAndClaimFiles)
{
    struct {
        int sec;
        CameraPosition cam;
        RecordType type;
        const char* expected;
    } const cases[] = {
        { 0, Front, Normal, "/mnt/extsd/NORMAL/NORM210315-083000F.MP4" },
        { 2, Rear, Normal, "/mnt/extsd/NORMAL/NORM210315-083000R.MP4" },
        { 0, Front, Event, "/mnt/extsd/EVENT/EVEN210315-083000F.MP4" },
        { 4, Rear, Event, "/mnt/extsd/EVENT/EVEN210315-083004R.MP4" },
        // The clock set back: the name stands on the card already, the stamp moves on.
        { 0, Front, Normal, "/mnt/extsd/NORMAL/NORM210315-083001F.MP4" },
    };
    for (const auto& c : cases) {
        // Half a second in, so that the time the test itself takes changes no whole second.
        SetClock(2021, 3, 15, 8, 30, c.sec, c.sec == 0 ? 0 : 500000);
        std::string name = vk::CallbackRecordFile(c.cam, c.type);
        EXPECT_EQ(name, c.expected);
        EXPECT_EQ(access(name.c_str(), F_OK), 0) << name << " was not claimed";
        EXPECT_FALSE(Hidden(name)) << name;
    }

    // An event while parking lands among the events, named as one.
    Singleton<vk::RecContoller>::Inst()->ParkingModeEntered();
    SetClock(2021, 3, 15, 9, 0, 0);
    EXPECT_STREQ(vk::CallbackRecordFile(Front, Event), "/mnt/extsd/EVENT/EVEN210315-090000F.MP4");
    Singleton<vk::RecContoller>::Inst()->ParkingModeExited();

    // Without files to claim the engine gets the dummy name, and the next claim still works.
    vk::FileLoop* loop = Singleton<vk::FileLoop>::Inst();
    loop->Unmount();
    SetClock(2021, 3, 15, 9, 10, 0);
    EXPECT_STREQ(vk::CallbackRecordFile(Front, Manual), "duskmoth_open_refuse");
    loop->Mount();
    EXPECT_STREQ(vk::CallbackRecordFile(Front, Manual), "/mnt/extsd/MANUAL/MANU210315-091000F.MP4");
}

TEST_F(Recorder, MessageBoxGetsItsTextAndTheCurrentWindowIsAskedToOpenIt)
{
    vk::CMainDvr* dvr = Singleton<vk::CMainDvr>::Inst();
    dvr->SetMessageBox(42, vk::WND::MAINMENU);
    EXPECT_EQ(messageBox->last.cmd, vk::WM::SET_MESSAGE);
    EXPECT_EQ(messageBox->last.param1, 42);
    ipc_msg_t msg {};
    do {
        ASSERT_GT(vk::UIQueue::Inst()->RecvMessage(msg, 200), 0);
    } while (msg.cmd != vk::WM::CLOSE);
    EXPECT_EQ(msg.wnd, vk::WND::LIVEVIEW);
    EXPECT_EQ(msg.param1, vk::WND::MESSAGE_BOX);
    EXPECT_EQ(msg.param2, vk::WND::MAINMENU);
}

TEST_F(Recorder, OutsideTheLiveViewTheDummyNameIsHandedOut)
{
    vk::CMainDvr* dvr = Singleton<vk::CMainDvr>::Inst();
    dvr->SetPage(vk::WND::MAINMENU, 0);
    EXPECT_STREQ(vk::CallbackRecordFile(Front, Normal), "duskmoth_open_refuse");
    dvr->SetPage(vk::WND::SD_EXCHANGE, 0);
    EXPECT_EQ(dvr->CurrentWindow(), vk::WND::MAINMENU) << "a window not registered must not become current";
    dvr->SetPage(vk::WND::PREVIOUS_MENU, 0);
    EXPECT_EQ(dvr->CurrentWindow(), vk::WND::LIVEVIEW);
    EXPECT_EQ(dvr->GetMenuDepth(), 1);
}

TEST_F(Recorder, PoolReusesTheOldestRecordingOnceAllFreeFilesAreUsedAndTheCardStaysSound)
{
    vk::FileLoop* loop = Singleton<vk::FileLoop>::Inst();
    const vk::FileLoop::FileList& list = loop->List(vk::FileLoop::MANUAL, vk::FileLoop::REAR);
    size_t files = list.size();
    ASSERT_GT(files, 1u);
    std::string firstFree = list.front()->name;
    char name[128];
    for (size_t i = 0; i < files; ++i) {
        std::snprintf(name, sizeof(name), "/mnt/extsd/MANUAL/MANU210316-%06zuR.MP4", i);
        ASSERT_TRUE(loop->SetManualRear(name)) << name;
    }
    EXPECT_NE(access(firstFree.c_str(), F_OK), 0);
    std::string oldest = list.front()->name;
    EXPECT_EQ(oldest, "/mnt/extsd/MANUAL/MANU210316-000000R.MP4");
    ASSERT_TRUE(loop->SetManualRear("/mnt/extsd/MANUAL/MANU210317-000000R.MP4"));
    EXPECT_NE(access(oldest.c_str(), F_OK), 0) << "the oldest recording is reused";
    EXPECT_EQ(list.back()->name, std::string("/mnt/extsd/MANUAL/MANU210317-000000R.MP4"));
    EXPECT_FALSE(loop->SetManualRear("/mnt/extsd/MANUAL/MANU210317-000000R.MP4")) << "a name that exists";

    // A file deleted behind the pool's back is dropped and the next one taken.
    std::string head = list.front()->name;
    ASSERT_EQ(unlink(head.c_str()), 0);
    ASSERT_TRUE(loop->SetManualRear("/mnt/extsd/MANUAL/MANU210318-000000R.MP4"));
    EXPECT_EQ(list.size(), files - 1);
    // Put it back so the card keeps its layout.
    ASSERT_EQ(Shell("rm -f " + head), 0);

    loop->Unmount();
    loop->Mount();
    EXPECT_EQ(list.size(), files - 1) << "a second mount starts from empty lists";
}

// Mounting logs each list's newest recording with the date and time its name carries.
TEST_F(Recorder, MountLogsTheNewestRecordingOfAListWithTheStampOfItsName)
{
    vk::FileLoop* loop = Singleton<vk::FileLoop>::Inst();
    ASSERT_TRUE(loop->SetParkingFront("/mnt/extsd/PARKING/PARK261210-100000F.MP4"));
    ASSERT_TRUE(loop->SetEventRear("/mnt/extsd/EVENT/EVEN210315-235958R.MP4"));
    // Recorded into, so that they stay recordings.
    ASSERT_TRUE(WriteFrames("/mnt/extsd/PARKING/PARK261210-100000F.MP4", 1));
    ASSERT_TRUE(WriteFrames("/mnt/extsd/EVENT/EVEN210315-235958R.MP4", 2));
    loop->Unmount();
    testing::internal::CaptureStdout();
    loop->Mount();
    std::string log = testsupport::CapturedStdout();
    for (const char* line : { "/mnt/extsd/PARKING/PARK261210-100000F.MP4, 2026/12/10-100000\n",
             "/mnt/extsd/EVENT/EVEN210315-235958R.MP4, 2021/03/15-235958\n" })
        EXPECT_NE(log.find(line), std::string::npos) << line << log;
}

bool HeadBlank(const std::string& path)
{
    std::string head = ReadFile(path).substr(0, vk::FileLoop::HEAD_BYTES);
    return head.size() == static_cast<size_t>(vk::FileLoop::HEAD_BYTES)
        && head.find_first_not_of('\0') == std::string::npos;
}

// The card stops answering as the front camera's file is named, and every
// call on it waits, the syncs included. The rear camera asks a moment
// later. Once the card answers, the rear is named as the front's pair, by
// the time of its request, not by when it got its turn after the front's.
TEST_F(Recorder, APairIsNamedByTheTimeOfItsRequestsThoughTheCardHeldTheFrontsNaming)
{
    const std::string hangs = std::string(std::getenv("DASHREC_HOST_DIR")) + "/card.hangs";
    // Longer than the pairing window.
    const int HANG_MS = 6000;
    SetClock(2021, 3, 15, 10, 0, 0, 500000);
    WriteFile(hangs, "");
    std::atomic<bool> asking { false };
    std::string front, rear;
    std::thread frontNaming([&] {
        asking = true;
        front = vk::CallbackRecordFile(Front, Normal);
    });
    bool asked = WaitFor([&] { return asking.load(); }, 5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::thread rearNaming([&] { rear = vk::CallbackRecordFile(Rear, Normal); });
    std::this_thread::sleep_for(std::chrono::milliseconds(HANG_MS));
    unlink(hangs.c_str());
    frontNaming.join();
    rearNaming.join();
    EXPECT_TRUE(asked);
    EXPECT_EQ(front, "/mnt/extsd/NORMAL/NORM210315-100000F.MP4");
    EXPECT_EQ(rear, "/mnt/extsd/NORMAL/NORM210315-100000R.MP4");
}

// An event's pair is named while the card is busy: each naming hands its
// name out as its claim ends, with no sync of the card before it, for the
// engine writes the event's pre-record only once the file is named and a
// power cut meanwhile takes it whole. A sync of the card follows, one for
// the two namings.
TEST_F(Recorder, ANamingHandsItsNameOutBeforeTheCardsSyncWhichFollows)
{
    // The syncs of the earlier namings come and go first.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    const std::string folder = "/tmp/syncs";
    const std::string log = folder + "/started";
    ASSERT_EQ(Shell("mkdir -p " + folder + " && printf '#!/bin/sh\necho sync >> " + log
                  + "\nsleep 0.3\nexec /bin/sync\n' > " + folder + "/sync && chmod +x " + folder + "/sync"), 0);
    auto syncs = [&] {
        std::ifstream started(log);
        return std::count(std::istreambuf_iterator<char>(started), std::istreambuf_iterator<char>(), '\n');
    };
    const std::string path = std::getenv("PATH");
    setenv("PATH", (folder + ":" + path).c_str(), 1);
    SetClock(2021, 6, 1, 9, 0, 0, 500000);
    const char* expected[] = { "/mnt/extsd/EVENT/EVEN210601-090000F.MP4", "/mnt/extsd/EVENT/EVEN210601-090000R.MP4" };
    const CameraPosition cameras[] = { Front, Rear };
    for (int i = 0; i < 2; ++i) {
        std::string name = vk::CallbackRecordFile(cameras[i], Event);
        long before = syncs();
        EXPECT_EQ(name, expected[i]);
        EXPECT_EQ(before, 0) << name << " was handed out after a sync of the card";
    }
    EXPECT_TRUE(WaitFor([&] { return syncs() > 0; }, HangBound(10000))) << "no sync followed the namings";
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(syncs(), 1) << "the two namings did not share one sync";
    setenv("PATH", path.c_str(), 1);
}

// One start of both cameras whose rear the engine begins seconds late, as
// its last pipeline of the type was still going down: the two first files
// are a pair all the same, and so are the files of each split however late
// one camera's muxer splits, the front or the rear, also when a restart of
// recording came between the two. A start that a pause withdrew pairs
// nothing, and a split pairs nothing once the other camera has split again.
// The engine tells which file of which of its recordings it names.
TEST_F(Recorder, TheFirstFilesOfOneStartPairHoweverLateTheEngineBeginsOne)
{
    Singleton<vk::Pref>::Inst()->SetRearCameraOn();
    // Asked before the naming of that second: nothing, a start, a start and
    // a pause, or a pause and a start (the restart after an error).
    enum Ask { NAME, START, START_AND_PAUSE, RESTART };
    struct {
        Ask ask;
        int sec;
        CameraPosition cam;
        BmFileOfRecording file;
        const char* expected;
    } const cases[] = {
        { START, 0, Front, { 1, 0 }, "/mnt/extsd/NORMAL/NORM210315-110000F.MP4" },
        { NAME, 5, Rear, { 2, 0 }, "/mnt/extsd/NORMAL/NORM210315-110000R.MP4" },
        { NAME, 60, Front, { 1, 1 }, "/mnt/extsd/NORMAL/NORM210315-110100F.MP4" },
        { NAME, 65, Rear, { 2, 1 }, "/mnt/extsd/NORMAL/NORM210315-110100R.MP4" },
        { START_AND_PAUSE, 120, Front, { 3, 0 }, "/mnt/extsd/NORMAL/NORM210315-110200F.MP4" },
        { NAME, 125, Rear, { 4, 0 }, "/mnt/extsd/NORMAL/NORM210315-110205R.MP4" },
        { START, 180, Rear, { 5, 0 }, "/mnt/extsd/NORMAL/NORM210315-110300R.MP4" },
        { NAME, 186, Front, { 6, 0 }, "/mnt/extsd/NORMAL/NORM210315-110300F.MP4" },
        { NAME, 240, Rear, { 5, 1 }, "/mnt/extsd/NORMAL/NORM210315-110400R.MP4" },
        { NAME, 247, Front, { 6, 1 }, "/mnt/extsd/NORMAL/NORM210315-110400F.MP4" },
        { NAME, 300, Front, { 6, 2 }, "/mnt/extsd/NORMAL/NORM210315-110500F.MP4" },
        { NAME, 360, Front, { 6, 3 }, "/mnt/extsd/NORMAL/NORM210315-110600F.MP4" },
        { NAME, 365, Rear, { 5, 2 }, "/mnt/extsd/NORMAL/NORM210315-110605R.MP4" },
        // The front splits; the recording restarts before the rear's muxer,
        // 6 s late, comes to the same split, and its new recording begins
        // after that.
        { START, 480, Front, { 7, 0 }, "/mnt/extsd/NORMAL/NORM210315-110800F.MP4" },
        { NAME, 481, Rear, { 8, 0 }, "/mnt/extsd/NORMAL/NORM210315-110800R.MP4" },
        { NAME, 540, Front, { 7, 1 }, "/mnt/extsd/NORMAL/NORM210315-110900F.MP4" },
        { RESTART, 541, Front, { 9, 0 }, "/mnt/extsd/NORMAL/NORM210315-110901F.MP4" },
        { NAME, 546, Rear, { 8, 1 }, "/mnt/extsd/NORMAL/NORM210315-110900R.MP4" },
        { NAME, 547, Rear, { 10, 0 }, "/mnt/extsd/NORMAL/NORM210315-110901R.MP4" },
        { NAME, 601, Front, { 9, 1 }, "/mnt/extsd/NORMAL/NORM210315-111001F.MP4" },
        { NAME, 607, Rear, { 10, 1 }, "/mnt/extsd/NORMAL/NORM210315-111001R.MP4" },
        // The rear's split of a recording paused before the front came to
        // it, named within the window of the front's next first file: no
        // pair, which would leave that file's own pair without its name.
        { NAME, 660, Front, { 9, 2 }, "/mnt/extsd/NORMAL/NORM210315-111100F.MP4" },
        { NAME, 661, Rear, { 10, 2 }, "/mnt/extsd/NORMAL/NORM210315-111100R.MP4" },
        { RESTART, 700, Front, { 11, 0 }, "/mnt/extsd/NORMAL/NORM210315-111140F.MP4" },
        { NAME, 701, Rear, { 10, 3 }, "/mnt/extsd/NORMAL/NORM210315-111141R.MP4" },
        { NAME, 702, Rear, { 12, 0 }, "/mnt/extsd/NORMAL/NORM210315-111140R.MP4" },
    };
    for (const auto& c : cases) {
        SetClock(2021, 3, 15, 11, c.sec / 60, c.sec % 60, 500000);
        if (c.ask == RESTART)
            vk::PauseBoth(Normal);
        if (c.ask != NAME)
            vk::RunBoth(Normal);
        if (c.ask == START_AND_PAUSE)
            vk::PauseBoth(Normal);
        BmNaming naming(c.file);
        EXPECT_EQ(vk::CallbackRecordFile(c.cam, Normal), std::string(c.expected)) << c.sec << " s";
    }
}

// A claim that no recording wrote into (its pipeline went down first) goes
// back to the pool: under the free name that sorts first, hidden, and as the
// next file its folder and camera claim, after a new mount too. The older
// recording its slot held never plays under the new name.
TEST_F(Recorder, AClaimNoRecordingWroteGoesBackToThePoolAsItsNextFile)
{
    vk::FileLoop* loop = Singleton<vk::FileLoop>::Inst();
    const vk::FileLoop::FileList& list = loop->List(vk::FileLoop::EVENT, vk::FileLoop::FRONT);
    const std::string slot = list.front()->name;
    const std::string next = (*std::next(list.begin()))->name;
    ASSERT_TRUE(WriteFrames(slot, 3)) << "an older recording in the slot";
    const char* name = "/mnt/extsd/EVENT/EVEN210401-120000F.MP4";
    ASSERT_TRUE(loop->SetEventFront(name));
    EXPECT_TRUE(HeadBlank(name)) << "the older recording plays under the new name";

    ASSERT_TRUE(loop->ReturnFile(name));
    EXPECT_NE(access(name, F_OK), 0);
    EXPECT_EQ(list.front()->name, slot);
    EXPECT_EQ(access(slot.c_str(), F_OK), 0);
    EXPECT_TRUE(Hidden(slot));
    loop->Unmount();
    loop->Mount();
    EXPECT_EQ(list.front()->name, slot) << "the loop's order after a new mount";
    ASSERT_TRUE(loop->SetEventFront("/mnt/extsd/EVENT/EVEN210401-120100F.MP4"));
    EXPECT_NE(access(slot.c_str(), F_OK), 0) << "the returned file is claimed next";
    EXPECT_EQ(list.front()->name, next);
    EXPECT_FALSE(loop->ReturnFile("/mnt/extsd/EVENT/EVEN210401-120000F.MP4")) << "no claim of the pool";
}

// A power cut between a claim and the recording's first write leaves the
// file named with its head blank: the next mount returns it to the pool as
// the next file of its list. A claim written into stays a recording.
TEST_F(Recorder, MountReturnsTheClaimsAPowerCutLeftUnwritten)
{
    vk::FileLoop* loop = Singleton<vk::FileLoop>::Inst();
    const vk::FileLoop::FileList& list = loop->List(vk::FileLoop::MANUAL, vk::FileLoop::FRONT);
    const char* recorded = "/mnt/extsd/MANUAL/MANU210401-120000F.MP4";
    const char* cut = "/mnt/extsd/MANUAL/MANU210401-120100F.MP4";
    ASSERT_TRUE(loop->SetManualFront(recorded));
    ASSERT_TRUE(WriteFrames(recorded, 4));
    const std::string slot = list.front()->name;
    ASSERT_TRUE(WriteFrames(slot, 5)) << "an older recording in the slot";
    ASSERT_TRUE(loop->SetManualFront(cut));
    // The program starts again: a new mount of the card as it was left.
    loop->Mount();
    EXPECT_NE(access(cut, F_OK), 0);
    EXPECT_EQ(list.front()->name, slot);
    EXPECT_TRUE(Hidden(slot));
    EXPECT_TRUE(HoldsFrames(recorded, 4));
    EXPECT_EQ(list.back()->name, std::string(recorded));
}

// A clock set back (by the GPS or the phone) names the claims made since
// before the newest names: a claim the power cut left blank among them goes
// back all the same, and the recording named before the clock went back stays.
TEST_F(Recorder, MountReturnsAnUnwrittenClaimNamedBeforeTheNewest)
{
    vk::FileLoop* loop = Singleton<vk::FileLoop>::Inst();
    const vk::FileLoop::FileList& list = loop->List(vk::FileLoop::NORMAL, vk::FileLoop::FRONT);
    const char* recorded = "/mnt/extsd/NORMAL/NORM270101-000000F.MP4";
    const char* cut = "/mnt/extsd/NORMAL/NORM210401-120000F.MP4";
    ASSERT_TRUE(loop->SetNormalFront(recorded));
    ASSERT_TRUE(WriteFrames(recorded, 4));
    SetClock(2021, 4, 1, 12, 0, 0);
    ASSERT_TRUE(loop->SetNormalFront(cut));
    loop->Mount();
    EXPECT_NE(access(cut, F_OK), 0) << "blank, still named";
    EXPECT_TRUE(Hidden(list.front()->name));
    EXPECT_TRUE(HoldsFrames(recorded, 4));
    EXPECT_EQ(list.back()->name, std::string(recorded));
}

// A mount reads only the heads of a list's newest claims, from the newest
// back to the first one written: the claims of a list are made one at a
// time, each its newest, so none older can be blank after a power cut. An
// older claim left blank behind a written one shows that its head was not
// read; the newest claims, two cut before either was written, go back.
TEST_F(Recorder, MountReadsTheHeadsOfTheNewestClaimsOnly)
{
    vk::FileLoop* loop = Singleton<vk::FileLoop>::Inst();
    const vk::FileLoop::FileList& list = loop->List(vk::FileLoop::NORMAL, vk::FileLoop::REAR);
    const char* older = "/mnt/extsd/NORMAL/NORM270101-000000R.MP4";
    const char* recorded = "/mnt/extsd/NORMAL/NORM270101-000100R.MP4";
    const char* cut[] = { "/mnt/extsd/NORMAL/NORM270101-000200R.MP4", "/mnt/extsd/NORMAL/NORM270101-000300R.MP4" };
    ASSERT_TRUE(loop->SetNormalRear(older));
    ASSERT_TRUE(loop->SetNormalRear(recorded));
    ASSERT_TRUE(WriteFrames(recorded, 6));
    for (const char* name : cut)
        ASSERT_TRUE(loop->SetNormalRear(name));
    const size_t files = list.size();
    loop->Mount();
    for (const char* name : cut)
        EXPECT_NE(access(name, F_OK), 0) << name << " blank and newest, still named";
    EXPECT_EQ(list.size(), files);
    EXPECT_TRUE(Hidden(list.front()->name));
    EXPECT_TRUE(HoldsFrames(recorded, 6));
    EXPECT_EQ(list.back()->name, std::string(recorded));
    EXPECT_EQ(access(older, F_OK), 0) << "an older claim's head was read";
    // Back to a recording, so that the card keeps a sound layout.
    EXPECT_TRUE(WriteFrames(older, 7));
}

// A claim whose file cannot be shown is refused: the engine gets the dummy
// name, and no file keeps the recording's name.
TEST_F(Recorder, ARefusedClaimLeavesNoFileUnderTheRecordingsName)
{
    vk::FileLoop* loop = Singleton<vk::FileLoop>::Inst();
    const vk::FileLoop::FileList& list = loop->List(vk::FileLoop::PARKING, vk::FileLoop::REAR);
    const std::string head = list.front()->name;
    // Attributes that the card's attribute request cannot read.
    ASSERT_EQ(setxattr(head.c_str(), "user.fat.attributes", "x", 1, 0), 0);
    SetClock(2021, 4, 1, 13, 0, 0);
    EXPECT_STREQ(vk::CallbackRecordFile(Rear, Parking), "duskmoth_open_refuse");
    EXPECT_NE(access("/mnt/extsd/PARKING/PARK210401-130000R.MP4", F_OK), 0);
    EXPECT_EQ(list.front()->name, head);
    EXPECT_EQ(access(head.c_str(), F_OK), 0);
}

// The card stops answering during a claim: its removal, on the main loop,
// does not wait for the claim.
TEST_F(Recorder, ACardThatHoldsAClaimIsUnmountedAtOnce)
{
    vk::FileLoop* loop = Singleton<vk::FileLoop>::Inst();
    const std::string hangs = std::string(std::getenv("DASHREC_HOST_DIR")) + "/card.hangs";
    WriteFile(hangs, "");
    std::atomic<bool> claimed { false };
    std::thread claim([&] {
        loop->SetNormalRear("/mnt/extsd/NORMAL/NORM210501-120000R.MP4");
        claimed = true;
    });
    // Time for the claim to reach the card.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::atomic<bool> unmounted { false };
    std::thread removal([&] {
        loop->Unmount();
        unmounted = true;
    });
    // A hang bound: the unmount touches no card.
    EXPECT_TRUE(WaitFor([&] { return unmounted.load(); }, testsupport::HangBound(30000))) << "the unmount waits for the held claim";
    EXPECT_FALSE(claimed) << "the card answered";
    unlink(hangs.c_str());
    claim.join();
    removal.join();
    loop->Mount();
}

// The run ends while the card holds a naming (the way out of write failures
// meets a card that answers again): the file goes back to the pool as it is
// named, not left under the recording's name with its head blank, and no
// naming after it claims a file.
TEST_F(Recorder, TheRunsEndGivesBackTheFileTheCardHeldTheNamingOf)
{
    vk::FileLoop* loop = Singleton<vk::FileLoop>::Inst();
    const vk::FileLoop::FileList& list = loop->List(vk::FileLoop::NORMAL, vk::FileLoop::FRONT);
    const std::string hangs = std::string(std::getenv("DASHREC_HOST_DIR")) + "/card.hangs";
    const char* held = "/mnt/extsd/NORMAL/NORM210501-140000F.MP4";
    SetClock(2021, 5, 1, 14, 0, 0, 500000);
    WriteFile(hangs, "");
    std::string named;
    std::thread naming([&] { named = vk::CallbackRecordFile(Front, Normal); });
    // Time for the claim to reach the card.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    vk::EndNaming();
    unlink(hangs.c_str());
    naming.join();
    EXPECT_EQ(named, "duskmoth_open_refuse");
    EXPECT_NE(access(held, F_OK), 0) << "left under the recording's name";
    const std::string next = list.front()->name;
    EXPECT_TRUE(Hidden(next)) << next << ": the file given back is the list's next, hidden";
    SetClock(2021, 5, 1, 14, 1, 0, 500000);
    EXPECT_STREQ(vk::CallbackRecordFile(Front, Normal), "duskmoth_open_refuse");
    EXPECT_EQ(list.front()->name, next) << "claimed after the run's end";
}

// A claim of a list while a file that went back to it is being hidden (the
// card holds the hide) takes another file: the new recording is never hidden,
// and the returned file is the list's next once hidden.
TEST_F(Recorder, AClaimWhileAReturnedFileIsHiddenStaysShown)
{
    vk::FileLoop* loop = Singleton<vk::FileLoop>::Inst();
    const vk::FileLoop::FileList& list = loop->List(vk::FileLoop::PARKING, vk::FileLoop::FRONT);
    const char* unwritten = "/mnt/extsd/PARKING/PARK210501-130000F.MP4";
    const char* next = "/mnt/extsd/PARKING/PARK210501-130100F.MP4";
    ASSERT_TRUE(loop->SetParkingFront(unwritten));
    HoldHides(true);
    std::atomic<bool> returned { false };
    std::thread returning([&] { returned = loop->ReturnFile(unwritten); });
    bool held = WaitFor(
        [] {
            std::lock_guard<std::mutex> lock(gHideMutex);
            return gHideHeld;
        },
        30000);
    bool claimed = held && loop->SetParkingFront(next);
    HoldHides(false);
    returning.join();
    ASSERT_TRUE(held) << "the return hid nothing";
    EXPECT_TRUE(returned);
    EXPECT_TRUE(claimed);
    EXPECT_FALSE(Hidden(next)) << "the new recording is hidden";
    EXPECT_NE(list.front()->name, std::string(next));
    EXPECT_TRUE(Hidden(list.front()->name)) << list.front()->name;
    EXPECT_NE(access(unwritten, F_OK), 0);
}

TEST(RecorderAudit, ClaimsAndTheirReturnLeaveACardThatCardauditAccepts)
{
    ASSERT_NO_FATAL_FAILURE(InsertCard("wqhd fhd"));
    vk::FileLoop* loop = Singleton<vk::FileLoop>::Inst();
    loop->Init();
    loop->Mount();
    ASSERT_TRUE(loop->SetNormalFront("/mnt/extsd/NORMAL/NORM210315-083000F.MP4"));
    ASSERT_TRUE(loop->SetNormalRear("/mnt/extsd/NORMAL/NORM210315-083000R.MP4"));
    ASSERT_TRUE(loop->SetParkingFront("/mnt/extsd/PARKING/PARK210315-083000F.MP4"));
    // A claim no recording wrote into, back in the pool.
    ASSERT_TRUE(loop->SetEventRear("/mnt/extsd/EVENT/EVEN210315-083000R.MP4"));
    ASSERT_TRUE(loop->ReturnFile("/mnt/extsd/EVENT/EVEN210315-083000R.MP4"));
    ASSERT_EQ(Shell("umount /mnt/extsd"), 0);
    EXPECT_EQ(Shell(std::string(CARDAUDIT) + " /dev/mmcblk1 wqhd fhd 30 30 sd mstar > /tmp/audit.txt"), 0);
    EXPECT_EQ(Shell("grep -q '^ *Verify OK$' /tmp/audit.txt"), 0);
    EXPECT_EQ(Shell("export MTOOLS_SKIP_CHECK=1; mdir -a -i /dev/mmcblk1p1 ::/NORMAL | grep -q 'NORM21~1\\|NORM210315-083000F'"), 0);
}

// Files claimed through the file loop before, during and after the phone's
// free-space query (the card mounted a second time at "/tmp/sd", then
// unmounted by its device), written as the recorder writes them, are on the
// card after an unmount and a new mount: names, sizes, bytes, no hidden bit.
TEST(RecorderAudit, ClaimsAroundThePhonesMountSurviveANewMount)
{
    ASSERT_NO_FATAL_FAILURE(InsertCard("hd hd"));
    vk::FileLoop* loop = Singleton<vk::FileLoop>::Inst();
    loop->Init();
    loop->Mount();
    vk::SdCard* phoneCard = Singleton<vk::SdCard>::Inst();
    struct Claim {
        bool (vk::FileLoop::*claim)(const char*);
        const char* name;
    };
    const Claim claims[] = {
        { &vk::FileLoop::SetNormalFront, "/mnt/extsd/NORMAL/NORM261210-120000F.MP4" },
        { &vk::FileLoop::SetNormalRear, "/mnt/extsd/NORMAL/NORM261210-120000R.MP4" },
        { &vk::FileLoop::SetNormalFront, "/mnt/extsd/NORMAL/NORM261210-120100F.MP4" },
        { &vk::FileLoop::SetNormalRear, "/mnt/extsd/NORMAL/NORM261210-120100R.MP4" },
        { &vk::FileLoop::SetEventFront, "/mnt/extsd/EVENT/EVEN261210-120130F.MP4" },
        { &vk::FileLoop::SetEventRear, "/mnt/extsd/EVENT/EVEN261210-120130R.MP4" },
    };
    off_t sizes[std::size(claims)];
    for (size_t i = 0; i < std::size(claims); ++i) {
        // The phone asks while the second pair records.
        if (i == 2)
            phoneCard->Mount();
        // The row is taken first: GCC's bounds check read a garbage index
        // when it was indexed inside the member-function call.
        const Claim& claim = claims[i];
        ASSERT_TRUE((loop->*claim.claim)(claim.name)) << claim.name;
        sizes[i] = SizeOf(claim.name);
        ASSERT_TRUE(WriteFrames(claim.name, static_cast<int>(i))) << claim.name;
        if (i == 2) {
            std::string seen = std::string("/tmp/sd/NORMAL/") + std::strrchr(claim.name, '/');
            EXPECT_TRUE(HoldsFrames(seen, static_cast<int>(i))) << "one card, whichever mount shows it";
            phoneCard->Unmount();
        }
    }
    ASSERT_EQ(Shell("umount /mnt/extsd"), 0);
    ASSERT_EQ(Shell("mount /dev/mmcblk1p1 /mnt/extsd/"), 0);
    for (size_t i = 0; i < std::size(claims); ++i) {
        ASSERT_EQ(access(claims[i].name, F_OK), 0) << claims[i].name << " is gone";
        EXPECT_EQ(SizeOf(claims[i].name), sizes[i]) << claims[i].name;
        EXPECT_TRUE(HoldsFrames(claims[i].name, static_cast<int>(i))) << claims[i].name;
        EXPECT_FALSE(Hidden(claims[i].name)) << claims[i].name;
    }
    ASSERT_EQ(Shell("umount /mnt/extsd"), 0);
    EXPECT_EQ(Shell(std::string(CARDAUDIT) + " /dev/mmcblk1 hd hd 30 30 sd mstar > /tmp/audit.txt"), 0);
    EXPECT_EQ(Shell("grep -q '^ *Verify OK$' /tmp/audit.txt"), 0);
}

} // namespace
