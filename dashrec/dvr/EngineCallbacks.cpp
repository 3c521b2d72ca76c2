#include "dashrec/dvr/EngineCallbacks.h"

#include "bmworks/BmNaming.h"
#include "bmworks/bmworks.h"
#include "dashrec/assist/FsAdas.h"
#include "dashrec/core/MessageIds.h"
#include "dashrec/core/MessageQueue.h"
#include "dashrec/core/Pref.h"
#include "dashrec/core/SDDebug.h"
#include "dashrec/core/Shell.h"
#include "dashrec/core/Storage.h"
#include "dashrec/core/SystemClock.h"
#include "dashrec/devices/GPS.h"
#include "dashrec/dvr/CMainDvr.h"
#include "dashrec/dvr/FileLoop.h"
#include "dashrec/dvr/RecContoller.h"
#include "dashrec/menus/FileLists.h"
#include "dashrec/ui/UITimer.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unistd.h>
#include <utility>

namespace vk {

namespace RECTYPE {

namespace {

std::string FolderPath(RECORD kind)
{
    return Cardform::OnRecordingMedium(std::string(Cardform::FOLDERS[FOLDER_OF[kind]].name) + "/");
}

} // namespace

const std::string paths[MAX_TYPE] = { FolderPath(NORMAL), FolderPath(EVENT), FolderPath(MANUAL),
    FolderPath(PARKING), FolderPath(PARKING_EVENT) };
const char* const prefix[MAX_TYPE] = { Cardform::FOLDERS[FOLDER_OF[NORMAL]].prefix,
    Cardform::FOLDERS[FOLDER_OF[EVENT]].prefix, Cardform::FOLDERS[FOLDER_OF[MANUAL]].prefix,
    Cardform::FOLDERS[FOLDER_OF[PARKING]].prefix, Cardform::FOLDERS[FOLDER_OF[PARKING_EVENT]].prefix };

} // namespace RECTYPE

const char dummyName[] = "duskmoth_open_refuse";
std::atomic<bool> gFsadasStarts { false };
int gAdasConfig[11] = {};

namespace {

const int PAIR_WINDOW_SEC = 3;
const int MOTION_HOLD_OFF_SEC = 20;
std::atomic<bool> namingEnded { false };
// How far a fresh stamp may be advanced past names already taken: more than
// a day of one-second files never stands on a card.
const int MAX_STAMP_ADVANCE_SEC = 24 * 3600;

// Which file of which start a camera names: the first of the start's files
// is 0, and each split counts on. Start 0 is none: a file of a recording
// whose start was not asked of the recorder, or was withdrawn.
struct FileOfStart {
    unsigned start;
    unsigned file;
};

struct RecordFile {
    timeval time;
    char name[NAME_LENGTH];
    FileOfStart of;
};

struct RecordFiles {
    int count;
    RecordFile files[RECORD_RING_SIZE];
};

RecordFiles records[RECTYPE::MAX_TYPE];
// Guards the rings: a name is chosen and its slot taken under it, never
// across the claim of the file and the card's sync, so that one camera's
// naming that a slow card holds up does not hold up the other's.
std::mutex mutexFilename;
// The start a camera's recording of a type was given at its first file, by
// the engine's number of the recording.
struct StartOfRecording {
    uint64_t recording;
    unsigned start;
};

// Each camera's start of a type asked and not yet named (0: none), whether
// a pause of the type was asked since its last start, the start of its
// recording that named a file last, and the number of the last start
// asked. Their own lock, which no card call holds: the main loop and the
// engine thread ask starts and pauses.
unsigned pendingStarts[MaxCam][MaxRec];
bool pauseAsked[MaxCam][MaxRec];
StartOfRecording recordingStarts[MaxCam][MaxRec];
unsigned lastStart;
std::mutex mutexStarts;
// Set by the engine's reports, cleared by a start of the type.
std::atomic<unsigned> failedRecordings { 0 };
// Reports of a type's last pipeline, held by the card, while a start of the
// type waits behind it: no failure of that start.
std::atomic<unsigned> heldRecordings { 0 };

using PoolOperation = bool (FileLoop::*)(const char*);
const PoolOperation POOL[RECTYPE::MAX_TYPE][MaxCam] = {
    { &FileLoop::SetNormalFront, &FileLoop::SetNormalRear },
    { &FileLoop::SetEventFront, &FileLoop::SetEventRear },
    { &FileLoop::SetManualFront, &FileLoop::SetManualRear },
    { &FileLoop::SetParkingFront, &FileLoop::SetParkingRear },
    { &FileLoop::SetEventFront, &FileLoop::SetEventRear },
};

char* DummyName()
{
    // The engine takes a char*; hand it a copy so nothing can change the name
    // itself. Each engine thread copies it right away into its own.
    thread_local char copy[sizeof(dummyName)];
    std::memcpy(copy, dummyName, sizeof(dummyName));
    return copy;
}

RECTYPE::RECORD ActualType(RecordType recType)
{
    switch (recType) {
    case Normal:
        return RECTYPE::NORMAL;
    case Event:
        return RecContoller::DoesLiveviewEnterParkingMode() ? RECTYPE::PARKING_EVENT : RECTYPE::EVENT;
    case Manual:
        if (Singleton<CMainDvr>::Inst()->IsParkingMode())
            Log()->Print("Manual recording error in parking mode\n");
        return RECTYPE::MANUAL;
    case Parking:
        return RECTYPE::PARKING;
    default:
        VK_ASSERT_REPORT("recType < RecordType::MaxRec");
    }
}

bool InRing(const RecordFiles& ring, const char* name)
{
    for (const RecordFile& file : ring.files)
        if (std::strcmp(file.name, name) == 0)
            return true;
    return false;
}

bool Taken(const RecordFiles& ring, const char* name)
{
    return InRing(ring, name) || access(name, F_OK) == 0;
}

// A name from the time of the request. When the clock was set back (or the
// clock chip came up reset) the name may already stand on the medium; the
// stamp then moves on a second at a time so that the recording is not lost.
void FreshName(CameraPosition cam, RECTYPE::RECORD kind, const timeval& now, const RecordFiles& ring, char* out)
{
    timeval stamp = now;
    GetCurrentName(cam, stamp, RECTYPE::paths[kind].c_str(), RECTYPE::prefix[kind], out);
    for (int advanced = 0; Taken(ring, out) && advanced < MAX_STAMP_ADVANCE_SEC; ++advanced) {
        ++stamp.tv_sec;
        GetCurrentName(cam, stamp, RECTYPE::paths[kind].c_str(), RECTYPE::prefix[kind], out);
    }
}

// The other camera's name of a pair started within the last seconds, with this
// camera's letter; false when the previous name is of this camera too.
bool PairedName(CameraPosition cam, const char* previous, char* out)
{
    const std::string& other = cam == Front ? FileLists::REAR_POSTFIX : FileLists::FRONT_POSTFIX;
    std::snprintf(out, NAME_LENGTH, "%s", previous);
    char* suffix = std::strstr(out, other.c_str());
    if (suffix == nullptr)
        return false;
    *suffix = Cardform::CAMERA_LETTERS[cam];
    return true;
}

// The other camera's file of the same start and split, wherever it stands in
// the ring; none once the other camera has split since, as then the two
// files do not hold the same stretch of the drive.
const RecordFile* SameFileOfStart(CameraPosition cam, const RecordFile& slot, const RecordFiles& ring)
{
    char paired[NAME_LENGTH];
    const RecordFile* same = nullptr;
    for (const RecordFile& file : ring.files) {
        if (&file == &slot || file.of.start != slot.of.start || !PairedName(cam, file.name, paired))
            continue;
        if (file.of.file > slot.of.file)
            return nullptr;
        if (file.of.file == slot.of.file)
            same = &file;
    }
    return same;
}

// The name a new file pairs with. A file of a start pairs with the other
// camera's file of the same start and split, however much later this
// camera's engine began it or its muxer split, and with nothing else: the
// name before may be of another split or start, asked a moment apart, whose
// own pair would then lose its name. A file of no start pairs with the name
// before, asked within the pairing window, if that is of no start either.
const RecordFile* Partner(CameraPosition cam, const RecordFile& slot, const RecordFile& prev, const RecordFiles& ring)
{
    if (slot.of.start != 0)
        return SameFileOfStart(cam, slot, ring);
    if (prev.of.start != 0)
        return nullptr;
    timeval now = slot.time;
    timeval prevTime = prev.time;
    timeval diff;
    DifferTime(diff, now, prevTime);
    if (diff.tv_sec < 0 || diff.tv_sec > PAIR_WINDOW_SEC || prev.name[0] == '\0')
        return nullptr;
    return &prev;
}

void ChooseName(CameraPosition cam, RECTYPE::RECORD kind, RecordFile& slot, const RecordFile& prev,
                const RecordFiles& ring, char* currName)
{
    timeval now = slot.time;
    char candidate[NAME_LENGTH];
    const RecordFile* partner = Partner(cam, slot, prev, ring);
    if (partner == nullptr) {
        FreshName(cam, kind, now, ring, currName);
        return;
    }
    Log()->Print("[prevName]:%s\n", partner->name);
    if (!PairedName(cam, partner->name, candidate)) {
        FreshName(cam, kind, now, ring, currName);
        return;
    }
    if (!Taken(ring, candidate)) {
        std::memcpy(currName, candidate, NAME_LENGTH);
        return;
    }
    FreshName(cam, kind, now, ring, currName);
    const char* rule = "[CallbackRecordFile]===========================================\n";
    Log()->Print("%s", rule);
    Log()->Print("[CallbackRecordFile] prev file name exist,  %s\n", candidate);
    Log()->Print("[CallbackRecordFile] new file name will be used,  %s\n", currName);
    Log()->Print("%s", rule);
}

// The next slot of the kind's ring, named for a request made at `requested`
// and taken at once: the other camera's request that follows pairs with it,
// and no other takes it, however long the claim of its file then takes.
int TakeSlot(CameraPosition cam, RECTYPE::RECORD kind, const timeval& requested, FileOfStart of)
{
    std::lock_guard<std::mutex> lock(mutexFilename);
    RecordFiles& ring = records[kind];
    int index = ring.count;
    RecordFile& slot = ring.files[index];
    const RecordFile& prev = ring.files[(index + RECORD_RING_SIZE - 1) % RECORD_RING_SIZE];
    slot.time = requested;
    slot.of = of;
    char currName[NAME_LENGTH];
    ChooseName(cam, kind, slot, prev, ring, currName);
    std::memcpy(slot.name, currName, NAME_LENGTH);
    ring.count = (index + 1) % RECORD_RING_SIZE;
    return index;
}

// A slot whose file could not be claimed: its name must not block the next
// request, which reuses the slot unless another was taken since.
void FreeSlot(RECTYPE::RECORD kind, int index)
{
    std::lock_guard<std::mutex> lock(mutexFilename);
    RecordFiles& ring = records[kind];
    ring.files[index].name[0] = '\0';
    if ((index + 1) % RECORD_RING_SIZE == ring.count)
        ring.count = index;
}

// Which file of a start the camera now names, by which file of which
// recording the engine names: a recording's first file takes the start
// asked for it, if any, and each later file of it is that start's next
// split, however late it comes, a pause or the next start since included.
FileOfStart TakeFileOfStart(CameraPosition cam, RecordType recType)
{
    BmFileOfRecording file = BmNaming::Current();
    std::lock_guard<std::mutex> lock(mutexStarts);
    StartOfRecording& of = recordingStarts[cam][recType];
    if (file.file == 0)
        of = { file.recording, std::exchange(pendingStarts[cam][recType], 0u) };
    else if (of.recording != file.recording)
        return {};
    return { of.start, file.file };
}

void CheckRange(CameraPosition cam, RecordType recType)
{
    if (cam >= MaxCam || cam < Front)
        VK_ASSERT_REPORT("cam < CameraPosition::MaxCam");
    if (recType >= MaxRec || recType < Normal)
        VK_ASSERT_REPORT("recType < RecordType::MaxRec");
}

void PrintBetweenRules(const char* text, const std::string& name)
{
    const char* rule = "=============================================================\n";
    std::printf("%s", rule);
    std::printf(text, name.c_str());
    std::printf("%s", rule);
}

} // namespace

void GetCurrentName(CameraPosition cam, timeval& time, const char* path, const char* prefix, char* out)
{
    std::tm local {};
    time_t seconds = time.tv_sec;
    localtime_r(&seconds, &local);
    const std::string& postfix = cam == Front ? FileLists::FRONT_POSTFIX : FileLists::REAR_POSTFIX;
    int written = std::snprintf(out, NAME_LENGTH, "%s%s%02d%02d%02d-%02d%02d%02d%s", path, prefix,
                                local.tm_year % 100, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                                local.tm_sec, postfix.c_str());
    if (written >= NAME_LENGTH)
        VK_ASSERT_REPORT("strlen(currName) < NAME_LENGTH");
    Log()->Print("[GetCurrentName]%s\n", out);
}

timeval& DifferTime(timeval& result, timeval& a, timeval& b)
{
    result.tv_sec = a.tv_sec - b.tv_sec;
    result.tv_usec = a.tv_usec - b.tv_usec;
    if (result.tv_usec < 0) {
        --result.tv_sec;
        result.tv_usec += 1000000;
    }
    return result;
}

// Asked before the engine is: once it carries the start out, the type
// counts as recording.
void RunBoth(RecordType recType)
{
    BmWorks* engine = BmWorks::Inst();
    bool rear = Prefs()->IsRearCameraOn();
    failedRecordings &= ~(1u << recType);
    heldRecordings &= ~(1u << recType);
    {
        std::lock_guard<std::mutex> lock(mutexStarts);
        ++lastStart;
        // A camera still recording when its pause was asked makes a new
        // file of this start too: the engine ends that recording first.
        for (CameraPosition cam : { Front, Rear }) {
            if ((cam == Front || rear) && (!engine->IsRunRecord(cam, recType) || pauseAsked[cam][recType]))
                pendingStarts[cam][recType] = lastStart;
            pauseAsked[cam][recType] = false;
        }
    }
    engine->RunRecord(Front, recType);
    if (rear)
        engine->RunRecord(Rear, recType);
}

void PauseBoth(RecordType recType)
{
    {
        std::lock_guard<std::mutex> lock(mutexStarts);
        for (CameraPosition cam : { Front, Rear }) {
            pendingStarts[cam][recType] = 0;
            pauseAsked[cam][recType] = true;
        }
    }
    BmWorks* engine = BmWorks::Inst();
    engine->PauseRecord(Front, recType);
    if (Prefs()->IsRearCameraOn())
        engine->PauseRecord(Rear, recType);
}

RecordFailures TakeFailedRecordings()
{
    return { failedRecordings.exchange(0), heldRecordings.exchange(0) };
}

char* CallbackRecordFile(CameraPosition cam, RecordType recType)
{
    CheckRange(cam, recType);
    // The pair's stamp is the time of the request, however long the card or
    // the other camera's naming holds this one up.
    timeval requested = SystemClock::Now();
    FileOfStart of = TakeFileOfStart(cam, recType);
    if (namingEnded || !Singleton<CMainDvr>::Inst()->IsCurrentLiveview()
        || !Singleton<Storage>::Inst()->DoesDeviceExist()) {
        Log()->Print("%s return\n", dummyName);
        return DummyName();
    }
    RECTYPE::RECORD kind = ActualType(recType);
    Log()->Print("rectype:%d, actualType:%d\n", recType, kind);
    int index = TakeSlot(cam, kind, requested, of);
    // Written only by TakeSlot, once the ring has come round again.
    const char* name = records[kind].files[index].name;
    if (!(Singleton<FileLoop>::Inst()->*POOL[kind][cam])(name)) {
        Log()->Print("[CallbackRecordFile]Change name fail\n");
        FreeSlot(kind, index);
        return DummyName();
    }
    Log()->Print("[CallbackRecordFile][%d]%s\n", index, name);
    if (namingEnded) {
        CallbackUnusedFile(cam, recType, name);
        return DummyName();
    }
    // The claim kept the file's new name; the card's sync follows the
    // recording's first writes, which a sync first would hold back: an
    // event's pre-record, the seconds a power cut right after a shock
    // would take.
    SyncSoon();
    return records[kind].files[index].name;
}

void EndNaming()
{
    namingEnded = true;
}

void CallbackError(CameraPosition cam, RecordType recType, BmError error, std::string name)
{
    CheckRange(cam, recType);
    // The recording that failed ends on both cameras, so that its restart
    // makes a pair again. The others go on: an event is not cut short by a
    // loop file that a card held up. A start that waits behind the type's
    // last pipeline goes on too when it is that pipeline the card holds
    // (reported on the engine thread, as every engine report is).
    if (BmWorks::Inst()->StartWaits(recType)) {
        heldRecordings |= 1u << recType;
    } else {
        PauseBoth(recType);
        failedRecordings |= 1u << recType;
    }

    struct Failure {
        BmError error;
        const char* text;
        TIMER::ID timer;
    };
    static const Failure FAILURES[] = {
        { FileOpenFailed, "File Open Failed. %s\n", TIMER::FILE_OPEN_FAILED },
        { FileCloseFailed, "File Close Failed. %s\n", TIMER::FILE_CLOSE_FAILED },
        { FileWriteFailed, "File Write Failed. %s\n", TIMER::FILE_WRITE_FAILED },
    };
    if (error == NewFileCreated) {
        PrintBetweenRules("      New File created. %s\n", name);
        // The recording was just paused: the live view starts it again, so
        // that its state and LEDs do not claim a recording that stopped.
        UIQueue::Inst()->SendMessage(WND::LIVEVIEW, WM::RECORD_RESTART, 0, 0);
        return;
    }
    for (const Failure& failure : FAILURES) {
        if (failure.error != error)
            continue;
        Log()->Print(failure.text, name.c_str());
        Singleton<UITimer>::Inst()->Set(WND::CMAIN_DVR, failure.timer, 1000);
        PrintBetweenRules((std::string("      ") + failure.text).c_str(), name);
    }
}

// On the thread that asked for the name, once the card answered its naming.
void CallbackUnusedFile(CameraPosition cam, RecordType recType, const char* path)
{
    CheckRange(cam, recType);
    Log()->Print("[CallbackRecordFile]%s not written\n", path);
    Singleton<FileLoop>::Inst()->ReturnFile(path);
}

void CallbackMotionDetect(CameraPosition cam, int value)
{
    // Monotonic: a clock set back by the GPS or the phone must not silence motion.
    static bool accepted = false;
    static timeval last {};
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    timeval now { ts.tv_sec, ts.tv_nsec / 1000 };
    timeval diff;
    if (accepted && DifferTime(diff, now, last).tv_sec <= MOTION_HOLD_OFF_SEC)
        return;
    accepted = true;
    last = now;
    std::printf("MotionDetect(%s)...%d\n", cam == Front ? "Front" : "Rear", value);
    UIQueue::Inst()->SendMessage(WND::LIVEVIEW, WM::START_PARKING_RECORD, 0, 0);
}

namespace {

// One diagnostic line in so many analysed frames.
constexpr unsigned FSADAS_LOG_FRAMES = 137;

void PostAdasWarnings(bool ldws, bool fcws)
{
    UIQueue* bus = UIQueue::Inst();
    if (fcws && gAdasConfig[ADAS_FCWS_RESULT] == 1)
        bus->SendMessage(WND::LIVEVIEW, WM::SHOW_VIOLENCE, 0, 0);
    if (!ldws)
        return;
    if (gAdasConfig[ADAS_LDWS_RESULT] == LDWS_LEFT)
        bus->SendMessage(WND::LIVEVIEW, WM::SHOW_LDWS_LEFT, 0, 0);
    else if (gAdasConfig[ADAS_LDWS_RESULT] == LDWS_RIGHT)
        bus->SendMessage(WND::LIVEVIEW, WM::SHOW_LDWS_RIGHT, 0, 0);
}

} // namespace

// Runs on the engine's frame thread: the analysis may take its time, the
// engine drops the frames that arrive meanwhile.
void FsadasCallback(int cameraPosition, void* ptrY, void* ptrUV, int width, int height)
{
    if (!gFsadasStarts || Singleton<CMainDvr>::Inst()->IsParkingMode())
        return;
    Pref* pref = Singleton<Pref>::Inst();
    bool ldws = pref->IsLdwsModeOn();
    bool fcws = pref->IsFcwsModeOn();
    if (!ldws && !fcws)
        return;
    gps_lock_data_t gps;
    Singleton<GPS>::Inst()->CopyData(gps);
    if (!gps.available)
        return;
    gAdasConfig[ADAS_SPEED] = gps.speed;
    gAdasConfig[ADAS_LDWS_LEVEL_LEFT] = gAdasConfig[ADAS_LDWS_LEVEL_RIGHT] = 3;
    gAdasConfig[ADAS_LDWS_HOLD_OFF] = gAdasConfig[ADAS_FCWS_HOLD] = 68;
    gAdasConfig[ADAS_LDWS_MIN_SPEED] = gAdasConfig[ADAS_FCWS_MIN_SPEED] = 40;
    gAdasConfig[ADAS_LDWS_ON] = ldws ? 1 : 0;
    gAdasConfig[ADAS_FCWS_ON] = fcws ? 1 : 0;
    __fs_adas_main_process(static_cast<const uint8_t*>(ptrY), static_cast<const uint8_t*>(ptrUV), gAdasConfig);
    PostAdasWarnings(ldws, fcws);
    static unsigned frames = 0;
    if (frames % FSADAS_LOG_FRAMES == 0)
        std::printf("[FsadasCallback]speed:%d, cam:%d, y:%p, uv:%p, size:%dx%d, count:%u, ldws:%d, fcws:%d, "
                    "ldws on:%d, fcws on:%d\n",
                    gAdasConfig[ADAS_SPEED], cameraPosition, ptrY, ptrUV, width, height, frames,
                    gAdasConfig[ADAS_LDWS_RESULT], gAdasConfig[ADAS_FCWS_RESULT], ldws, fcws);
    frames++;
}

void StorageCallback(bool) {}

} // namespace vk
