/*
 * Turns each NMEA position sentence into speed-camera warnings. ParseRMC hands the sentence to
 * scdb, which holds the camera database and every camera found so far. It then asks scdb for a
 * passed camera to release and for a result code, and ActOnResult maps that code to sound prompts
 * and limit messages for the live view. Prompts are not played on the caller's thread: SendMessage
 * queues a sound code on Safety, and the worker that Init starts takes the codes in turn and runs
 * aplay on each one's wav file. LoadData must succeed before any sentence is looked at, and
 * Finalize stops both the database and the worker.
 */
#include "dashrec/assist/SpeedCam.h"

#include "common/ThreadName.h"
#include "dashrec/assist/SpeedCamDB.h"
#include "dashrec/core/MessageIds.h"
#include "dashrec/core/MessageQueue.h"
#include "dashrec/core/Pref.h"
#include "dashrec/core/SDDebug.h"
#include "dashrec/core/Shell.h"
#include "dashrec/core/Storage.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vk {

// ParseRMC reads this once into a local, so a change from another thread never lands between its
// test and its call.
std::atomic<SpeedCam::Observer> SpeedCam::_observer{nullptr};

namespace {

// The database's file name, looked for at the top of the card's mount point.
const char* const DB_FILE = "sc_cam.idb";
// Whole copies MoveDataToEmmc tries before it gives up and leaves the card's file in place.
constexpr int MOVE_TRIES = 4;
// Size of the read buffer that CopyExactly keeps on its stack.
constexpr size_t COPY_BLOCK = 16 * 1024;
// A copy is written under `dest` plus this suffix and renamed over `dest` only once it is whole.
const char* const PLACING_SUFFIX = ".new";
// The worker's wait for a queued prompt; after an empty wait it pauses this long again before it
// looks at _running.
constexpr int WAIT_MS = 100;
const char* const DASHES = "------------------------------------------------------------------------------------------\n";

// A sound code and the wav file name it plays: PlayPrompts runs /app/kvo/rsc/sound/<name>.wav.
struct SoundEntry {
    int code;
    const char* name;
};

// Every code the worker can play; a queued code missing here is logged and dropped.
const SoundEntry SOUNDS[] = {
    {SpeedCam::R_alarm, "R_alarm"},           {SpeedCam::R_dingdong, "R_dingdong"},
    {SpeedCam::R_release, "R_release"},       {SpeedCam::R_01_SP_01_8, "R_01_SP_01_8"},
    {SpeedCam::R_01_SP_02_8, "R_01_SP_02_8"}, {SpeedCam::R_01_SP_03_8, "R_01_SP_03_8"},
    {SpeedCam::R_01_SP_04_8, "R_01_SP_04_8"}, {SpeedCam::R_01_SP_05_8, "R_01_SP_05_8"},
    {SpeedCam::R_01_SP_06_8, "R_01_SP_06_8"}, {SpeedCam::R_01_SP_07_8, "R_01_SP_07_8"},
    {SpeedCam::R_01_SP_08_8, "R_01_SP_08_8"}, {SpeedCam::R_01_SP_09_8, "R_01_SP_09_8"},
    {SpeedCam::R_01_SP_15_8, "R_01_SP_15_8"}, {SpeedCam::R_01_SP_17_8, "R_01_SP_17_8"},
    {SpeedCam::R_01_SP_18_8, "R_01_SP_18_8"}, {SpeedCam::R_02_010_01, "R_02_010_01"},
    {SpeedCam::R_02_020_02, "R_02_020_02"},   {SpeedCam::R_02_030_03, "R_02_030_03"},
    {SpeedCam::R_02_040_04, "R_02_040_04"},   {SpeedCam::R_02_050_05, "R_02_050_05"},
    {SpeedCam::R_02_060_06, "R_02_060_06"},   {SpeedCam::R_02_070_07, "R_02_070_07"},
    {SpeedCam::R_02_080_08, "R_02_080_08"},   {SpeedCam::R_02_090_09, "R_02_090_09"},
    {SpeedCam::R_02_100_10, "R_02_100_10"},   {SpeedCam::R_02_110_11, "R_02_110_11"},
    {SpeedCam::R_02_120_12, "R_02_120_12"},
};

// A camera found: its prompt after the chime and its log line; the line for
// a sub of the kind that has no prompt.
struct CameraPrompt {
    int kind;
    int sub; // -1: any
    int prompt;
    const char* line;
};

// Matched on kind and sub exactly, and the first hit plays R_dingdong then its prompt. Kind 1 sub
// 5, for example, finds no row here and falls to UNLISTED_SUBS.
const CameraPrompt CAMERA_PROMPTS[] = {
    {1, 0, SpeedCam::R_01_SP_01_8, "[SpeedCam]딩동 딩동 전방에 과속단속 구간입니다 - code:%d sub:%d\n"},
    {1, 2, SpeedCam::R_01_SP_05_8, "[SpeedCam]딩동 딩동 전방에 버스전용 차로 위반 및 과속단속 구간입니다 - code:%d sub:%d\n"},
    {1, 12, SpeedCam::R_01_SP_02_8, "[SpeedCam]딩동 딩동 전방에 구간단속시작 구간입니다 - code:%d sub:%d\n"},
    {1, 13, SpeedCam::R_01_SP_03_8, "[SpeedCam]딩동 딩동 전방에 구간단속종료 구간입니다- code:%d sub:%d\n"},
    {2, 0, SpeedCam::R_01_SP_09_8, "[SpeedCam]딩동 전방에 버스전용차로 단속 구간입니다 - code:%d sub:%d\n"},
    {3, 0, SpeedCam::R_01_SP_17_8, "[SpeedCam]딩동 딩동 전방에 이동식 출몰예상 구간입니다 - code:%d sub:%d\n"},
    {7, 0, SpeedCam::R_01_SP_06_8, "[SpeedCam]딩동 딩동 전방에 이동식 거치함단속 구간입니다 - code:%d sub:%d\n"},
    {46, 0, SpeedCam::R_01_SP_15_8, "[SpeedCam]딩동 전방에 끼어들기 단속 구간입니다 - code:%d sub:%d\n"},
    {48, 0, SpeedCam::R_01_SP_07_8, "[SpeedCam]딩동 딩동 전방에 이동식거치함 단속구간입니다 - code:%d sub:%d\n"},
    {50, 0, SpeedCam::R_01_SP_18_8, "[SpeedCam]딩동 전방에 지정차로 단속 구간입니다 - code:%d sub:%d\n"},
};

// Kinds whose prompts cover some subs only: any other sub of these gets its log line and no sound.
struct UnlistedSub {
    int kind;
    const char* line;
};

const UnlistedSub UNLISTED_SUBS[] = {
    {1, "[SpeedCam]_PROPERTY_CAM_FIXED subcode not found - code:%d sub:%d\n"},
    {2, "[SpeedCam]_PROPERTY_CAM_BUS: subcode not found - code:%d sub:%d\n"},
    {3, "[SpeedCam]_PROPERTY_CAM_HANDHELD: subcode not found - code:%d sub:%d\n"},
    {7, "[SpeedCam]_PROPERTY_CAM_VES: subcode not found - code:%d sub:%d\n"},
    {46, "[SpeedCam]_PROPERTY_CAM_CUT_IN: subcode not found - code:%d sub:%d\n"},
    {48, "[SpeedCam]_PROPERTY_CAM_FIXED_HANDHELD: subcode not found - code:%d sub:%d\n"},
    {50, "[SpeedCam]_PROPERTY_CAM_LANE: subcode not found - code:%d sub:%d\n"},
};

// The kind that ends a section: CameraAlram plays R_release and hides the limit for it, with no
// chime.
constexpr int SECTION_RELEASE_KIND = 99;

// A camera passed: the prompts and the line.
struct EndPrompt {
    int kind;
    int sub; // -1: any other sub of the kind
    // The first `count` of these are played in order; a count of 0 prints the line alone.
    int prompts[2];
    int count;
    const char* line;
};

// An exact kind and sub are looked for before the kind's sub -1 row. Kinds 7, 46 and 99 have no
// row at all and only log that nothing applies.
const EndPrompt END_PROMPTS[] = {
    {1, 0, {SpeedCam::R_release}, 1, "[SpeedCam]딩동댕\n"},
    {1, 2, {SpeedCam::R_release}, 1, "[SpeedCam]딩동댕\n"},
    {1, 12, {SpeedCam::R_dingdong, SpeedCam::R_01_SP_02_8}, 2, "[SpeedCam]딩동구간과속 단속 구간이 시작되었습니다.\n"},
    {1, 13, {SpeedCam::R_dingdong, SpeedCam::R_01_SP_03_8}, 2, "[SpeedCam]딩동 구간단속이 종료되었습니다.\n"},
    {1, -1, {}, 0, "[SpeedCam]_PROPERTY_CAM_FIXED 해당사항 없음\n"},
    {2, 0, {SpeedCam::R_release}, 1, "[SpeedCam]딩동댕\n"},
    {3, 0, {SpeedCam::R_release}, 1, "[SpeedCam]딩동댕\n"},
    {6, 0, {SpeedCam::R_release}, 1, "[SpeedCam]딩동댕\n"},
    {48, 0, {SpeedCam::R_release}, 1, "[SpeedCam]딩동댕\n"},
    {50, 0, {SpeedCam::R_release}, 1, "[SpeedCam]딩동댕\n"},
    {2, -1, {}, 0, "[SpeedCam]디폴트\n"},
    {3, -1, {}, 0, "[SpeedCam]디폴트\n"},
    {6, -1, {}, 0, "[SpeedCam]디폴트\n"},
    {48, -1, {}, 0, "[SpeedCam]디폴트\n"},
    {50, -1, {}, 0, "[SpeedCam]디폴트\n"},
};

// The first row with this exact pair; nullptr when none matches, which CameraEndAlram answers with
// the kind's -1 row.
const EndPrompt* FindEndPrompt(int kind, int sub)
{
    for (const EndPrompt& p : END_PROMPTS) {
        if (p.kind == kind && p.sub == sub)
            return &p;
    }
    return nullptr;
}

// Writes all of `size` bytes; false on a write error (a full or failing medium).
bool WriteAll(int fd, const char* data, ssize_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, data, static_cast<size_t>(size));
        // Interrupted before anything was written: the same bytes are tried again.
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes is failure too, so a medium that takes nothing ends the loop instead
        // of spinning in it.
        if (n <= 0)
            return false;
        // A short write leaves the rest of the bytes for the next turn.
        data += n;
        size -= n;
    }
    return true;
}

// Copies `from` to `to` and says whether exactly `size` bytes went across:
// a card pulled out mid-copy reads short or fails.
bool CopyExactly(int from, int to, off_t size)
{
    char block[COPY_BLOCK];
    off_t copied = 0;
    for (;;) {
        ssize_t n = read(from, block, sizeof(block));
        if (n < 0 && errno == EINTR)
            continue;
        // WriteAll of 0 bytes returns true, so the end of the file reaches the size check below.
        if (n < 0 || !WriteAll(to, block, n))
            return false;
        // The bytes read must equal the size fstat gave. A source that grew or shrank during the
        // copy fails: 1000 expected and 600 read before the card went gives false.
        if (n == 0)
            return copied == size;
        copied += n;
    }
}

// Makes a file's new name last across a power cut before the old one goes.
void SyncFolderOf(const std::string& path)
{
    std::string::size_type slash = path.rfind('/');
    // The folder is the path up to and including its last slash ("/x/sc_cam.idb" gives "/x/"), or
    // the working folder for a bare name.
    int fd = open(slash == std::string::npos ? "." : path.substr(0, slash + 1).c_str(), O_RDONLY | O_DIRECTORY);
    // Without the folder the sync is skipped; the rename itself has already succeeded.
    if (fd < 0)
        return;
    fsync(fd);
    close(fd);
}

// Copies `source` to `copy` whole, its data on the medium; false when the
// copy may hold less (or more) than the source had when it was opened.
bool CopyWhole(const std::string& source, const std::string& copy)
{
    int from = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0)
        return false;
    struct stat info {};
    int to = -1;
    // Each step runs only if the one before it succeeded, so `to` stays -1 when fstat or the open
    // fails. fsync puts the data on the medium before the rename can show it under the real name.
    bool whole = fstat(from, &info) == 0 &&
                 (to = open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) >= 0 &&
                 CopyExactly(from, to, info.st_size) && fsync(to) == 0;
    close(from);
    // A close that fails can mean data never reached the medium, so the copy counts as not whole.
    if (to >= 0 && close(to) != 0)
        whole = false;
    return whole;
}

// The database reaches `dest` only whole: copied to a name beside it, then
// renamed over it. Whatever fails leaves `dest` as it was.
bool PlaceCopy(const std::string& source, const std::string& dest)
{
    std::string placing = dest + PLACING_SUFFIX;
    // rename replaces `dest` in one step: a reader sees either the old file or the whole new one.
    if (CopyWhole(source, placing) && rename(placing.c_str(), dest.c_str()) == 0) {
        SyncFolderOf(dest);
        return true;
    }
    // Removes the partial file left under the suffix, so nothing half-written stays beside `dest`.
    unlink(placing.c_str());
    return false;
}

// Formats kind and sub into the line through VK_FORMAT_COMMAND and prints it to stdout, not to
// Log().
void PrintCameraLine(const char* format, int kind, int sub)
{
    char cmd[128];
    VK_FORMAT_COMMAND(cmd, format, kind, sub);
    std::printf("%s", cmd);
}

// Posts to the live view window through the UI queue; the two numbers are that message's own
// parameters.
void PostToLiveview(int cmd, int param1, int param2)
{
    UIQueue::Inst()->SendMessage(WND::LIVEVIEW, cmd, param1, param2);
}

// `end` lets the SHOW case leave off the newline that the other cases end their line with.
void LogFound(int kind, int sub, int speed, int limit, const char* end)
{
    Log()->Print("GetSoundNotiInfo : kindCode = %d, subCode = %d, speed = %d, restrictSpeed = %d%s", kind, sub, speed,
                 limit, end);
}

void LogResult(const char* name)
{
    Log()->Print("-------------------------------------- %s --------------------------------------\n", name);
}

} // namespace

// _buff holds one sentence and its closing NUL for scdb::ParseGPRMC, which takes a writable char*.
SpeedCam::SpeedCam() : _buff(new char[GPRMC_BUFFER_SIZE])
{
    VK_ASSERT(_buff != nullptr);
}

SpeedCam::~SpeedCam()
{
    // Stops and joins the worker when Finalize has not already done so. After Finalize the thread
    // is no longer joinable, and delete[] of the null buffer it left does nothing.
    _running = false;
    if (_t.joinable())
        _t.join();
    delete[] _buff;
}

void SpeedCam::Init()
{
    // Call this once. Safety is set up before the worker starts reading from it, and a second call
    // would assign to a joinable std::thread, which calls std::terminate.
    Safety::Inst()->Init();
    _t = std::thread([this] {
        NameThisThread("SpeedCamSound");
        PlayPrompts();
    });
}

// Without the lock: a card that does not answer holds the look.
bool SpeedCam::CheckDataInSDCard()
{
    std::string path = Singleton<Storage>::Inst()->SD_MOUNT_POSITION + "/" + DB_FILE;
    // access only shows that the file exists and can be read; MoveDataToEmmc checks its contents.
    if (access(path.c_str(), R_OK) == 0)
        return true;
    Log()->Print("[SpeedCam] %s not found\n", path.c_str());
    return false;
}

void SpeedCam::MoveDataToEmmc(const char* dest)
{
    // Serialises moves; the mutex is recursive, so a thread that already holds it can still enter.
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    VK_ASSERT(dest != nullptr);
    std::string source = Singleton<Storage>::Inst()->SD_MOUNT_POSITION + "/" + DB_FILE;
    // A damaged file would replace the working copy and, gone from the card,
    // silence the warnings for good: it stays where it is.
    if (!scdb::CheckDBFile(source.c_str())) {
        Log()->Print("[SpeedCam]%s is damaged, the copy in place is kept\n", source.c_str());
        return;
    }
    bool copied = false;
    // Up to MOVE_TRIES whole copies, each started from the beginning; the first copy that is
    // placed ends the loop.
    for (int run = 0; run < MOVE_TRIES && !copied; run++)
        copied = PlaceCopy(source, dest);
    if (!copied) {
        Log()->Print("[SpeedCam]Move data file fail\n");
        return;
    }
    // The card's file is removed only after `dest` holds a whole copy of a file that passed the
    // check; on failure it stays for the next move.
    unlink(source.c_str());
    Log()->Print("[SpeedCam]Move data file success\n");
}

bool SpeedCam::LoadData(const char* path)
{
    // A second call keeps the database already loaded, whatever `path` it is given.
    if (_loadData)
        return true;
    VK_ASSERT(path != nullptr);
    // scdb::Initialize resets the search state, then checks and opens the file.
    _loadData = scdb::Initialize(path);
    if (_loadData) {
        scdb::ResetDriveInfo();
        // Hours that scdb adds to each fix's UTC time.
        scdb::SetTimeZone(9);
        Log()->Print("[SpeedCam]Load %s success\n", path);
    } else {
        Log()->Print("[SpeedCam]laod %s fail\n", path);
    }
    return _loadData;
}

void SpeedCam::ParseRMC(const char* sentence, int length)
{
    // The observer sees every sentence, whether or not a database is loaded, and before any length
    // check.
    if (Observer observer = _observer)
        observer(sentence, length);
    // _buff is null after Finalize, which leaves _loadData as it was.
    if (!_loadData || _buff == nullptr)
        return;
    // A sentence longer than the buffer is no NMEA sentence: its head is parsed.
    int kept = length < GPRMC_BUFFER_SIZE ? length : GPRMC_BUFFER_SIZE - 1;
    std::memcpy(_buff, sentence, static_cast<size_t>(kept));
    // For a length of GPRMC_BUFFER_SIZE or more, GPRMC_BUFFER_SIZE - 1 bytes are kept, so this NUL
    // lands in the buffer's last byte.
    _buff[kept] = '\0';
    double longitude = 0;
    double latitude = 0;
    int heading = 0;
    int speed = 0;
    int valid = 0;
    // 0 is returned for anything but a whole RMC sentence at 9 km/h or more; nothing is released
    // or shown for it.
    if (scdb::ParseGPRMC(_buff, longitude, latitude, heading, speed, valid) == 0)
        return;
    // A passed camera is announced first, so its release prompt is queued before any new camera's
    // chime.
    ReleaseCamera();
    // GetDisplayInfo fills one entry for each held camera, the nearest prompting camera first.
    scdb::_tDISPLSY_CAMINFO display[scdb::kMaxFindedCam];
    int kind = 0;
    int sub = 0;
    int limit = 0;
    double distance = 0;
    // Kind, sub and limit are those of a newly taken camera when there is one, else of the first
    // held camera; all stay 0 when no camera is held.
    int result = scdb::GetDisplayInfo(display, &kind, &sub, &limit, &distance, longitude, latitude);
    ActOnResult(result, kind, sub, limit, speed, distance);
}

void SpeedCam::ReleaseCamera()
{
    int kind = 0;
    int sub = 0;
    // True only for a passed camera that has a release prompt, and its slot has been freed by
    // then.
    if (!scdb::GetSoundReleaseInfo(&kind, &sub))
        return;
    // The limit is hidden only when this release left no camera held.
    if (scdb::GetFindedCamCount() < 1)
        PostToLiveview(WM::HIDE_LIMIT_SPEED, 0, 0);
    CameraEndAlram(kind, sub);
    Log()->Print("%s(Camera count[%d])GetSoundReleaseInfo : kindCode = %d, subCode = %d\n%s", DASHES,
                 scdb::GetFindedCamCount(), kind, sub, DASHES);
}

void SpeedCam::ActOnResult(int result, int kind, int sub, int limit, int speed, double distance)
{
    // A CAMERA_ result means a new camera is announced through CameraAlram. Three of those results
    // then fall through to the plain case's own action.
    switch (result) {
    case scdb::RESULT_CAMERA_SEARCH:
        LogResult("RESULT_CAMERA_SEARCH");
        CameraAlram(kind, sub);
        // CAMERA_SEARCH comes when a new camera is announced but no show, warning turn or distance
        // report applies; its limit is queued as a sound code.
        PostToLiveview(WM::SHOW_LIMIT_SPEED, speed, limit);
        SendMessage(limit);
        LogFound(kind, sub, speed, limit, "\n");
        break;
    case scdb::RESULT_CAMERA_SEARCH_ALRAM:
        LogResult("RESULT_CAMERA_SEARCH_ALRAM");
        CameraAlram(kind, sub);
        AnnounceLimit(limit);
        LogFound(kind, sub, speed, limit, "\n");
        [[fallthrough]];
    case scdb::RESULT_ALARM:
        Log()->Print("warning sound : kindCode = %d, subCode = %d, 제한속도 = %d, 현재속도 = %d, 거리 = %.1f\n", kind, sub,
                     limit, speed, distance);
        PostToLiveview(WM::SHOW_LIMIT_SPEED, speed, limit);
        // The alarm sounds only while this sentence's speed is above the limit: 83 against 80
        // sounds, 80 does not.
        if (speed > limit)
            SendMessage(R_alarm);
        break;
    case scdb::RESULT_CAMERA_SEARCH_DIST:
        LogResult("RESULT_CAMERA_SEARCH_DIST");
        CameraAlram(kind, sub);
        AnnounceLimit(limit);
        PostToLiveview(WM::SHOW_LIMIT_SPEED, speed, limit);
        LogFound(kind, sub, speed, limit, "\n");
        [[fallthrough]];
    case scdb::RESULT_DIST:
        // RESULT_DIST on its own only logs; nothing goes to the live view or the queue.
        Log()->Print("남은 거리 = %.1f\n", distance);
        break;
    case scdb::RESULT_CAMERA_SEARCH_SHOW:
        LogResult("RESULT_CAMERA_SEARCH_SHOW");
        LogFound(kind, sub, speed, limit, "");
        [[fallthrough]];
    case scdb::RESULT_SHOW:
        // Marks the show as done: while this stays set, scdb gives no further SHOW result for a
        // non-restricting camera.
        scdb::SetShowAlaram(true);
        Log()->Print("[SpeedCam]disappear after 10 sec");
        PostToLiveview(WM::SHOW_LIMIT_SPEED, speed, limit);
        // Posted with 10, the seconds that the line above names.
        PostToLiveview(WM::HIDE_LIMIT_SPEED, 10, 0);
        break;
    // Comes only while no camera is held, after a kind 1 sub 12 camera was the last one announced,
    // with the speed over its limit, on OverSpeedTurn's turn.
    case scdb::RESULT_OVER_LAST_LIMIT:
        // No camera is held here: the limit is the one last announced.
        limit = scdb::LastAlramSpeed();
        Log()->Print("[SpeedCam]warning sound : linit = %d, speed = %d\n", limit, speed);
        SendMessage(limit);
        PostToLiveview(WM::SHOW_LIMIT_SPEED, speed, limit);
        break;
    default: break;
    }
}

// A new camera that restricts speed says its limit after its kind; a limit
// that no clip speaks (a bus lane's 0) is left unsaid.
void SpeedCam::AnnounceLimit(int limit)
{
    if (SoundName(limit) != nullptr)
        SendMessage(limit);
}

void SpeedCam::CameraAlram(int kind, int sub)
{
    // Kind 99 has no chime: it plays R_release and hides the limit.
    if (kind == SECTION_RELEASE_KIND) {
        SendMessage(R_release);
        PostToLiveview(WM::HIDE_LIMIT_SPEED, 0, 0);
        PrintCameraLine("[SpeedCam]_PROPERTY_SECTION_RELEASE - code:%d sub:%d\n", kind, sub);
        return;
    }
    // An exact kind and sub get R_dingdong, then their own prompt, both queued in order.
    for (const CameraPrompt& p : CAMERA_PROMPTS) {
        if (p.kind == kind && p.sub == sub) {
            SendMessage(R_dingdong);
            SendMessage(p.prompt);
            PrintCameraLine(p.line, kind, sub);
            return;
        }
    }
    // A known kind with an unlisted sub is only logged.
    for (const UnlistedSub& u : UNLISTED_SUBS) {
        if (u.kind == kind) {
            PrintCameraLine(u.line, kind, sub);
            return;
        }
    }
    // A kind found in neither table is logged as unknown.
    PrintCameraLine("[SpeedCam]kind code not found - code:%d sub:%d\n", kind, sub);
}

void SpeedCam::CameraEndAlram(int kind, int sub)
{
    // An exact match comes first, then the kind's row for any other sub. Kind 1 sub 12 plays
    // R_dingdong and R_01_SP_02_8; kind 1 sub 5 takes the sub -1 row and plays nothing.
    const EndPrompt* match = FindEndPrompt(kind, sub);
    if (match == nullptr)
        match = FindEndPrompt(kind, -1);
    if (match == nullptr) {
        std::printf("[SpeedCam]해당 사항 없음\n");
        return;
    }
    for (int i = 0; i < match->count; i++)
        SendMessage(match->prompts[i]);
    std::printf("%s", match->line);
}

void SpeedCam::SendMessage(int code)
{
    // Queued, not played: the worker in PlayPrompts plays codes in the order they were sent, so
    // this never waits for aplay.
    Safety::Inst()->SendMessage(WND::ANY, code, 0, 0, nullptr);
}

const char* SpeedCam::Version()
{
    // The text OpenDBFile copied from the header, or "unknown" when opening failed.
    return scdb::GetDBVersion();
}

void SpeedCam::Finalize()
{
    // Frees scdb's cache before the worker stops.
    scdb::Finalize();
    // Nothing else ends the worker: it stops at its next look into the queue.
    _running = false;
    // Safety is finalised only when the worker ran, that is, when Init was called. The join waits
    // for any clip that aplay is playing.
    if (_t.joinable()) {
        _t.join();
        Safety::Inst()->Finalize();
    }
    delete[] _buff;
    _buff = nullptr;
}

const char* SpeedCam::SoundName(int code)
{
    // A linear scan of SOUNDS; nullptr for a code that has no wav.
    for (const SoundEntry& s : SOUNDS) {
        if (s.code == code)
            return s.name;
    }
    return nullptr;
}

void SpeedCam::PlayPrompts()
{
    while (_running) {
        ipc_msg_t msg;
        // Nothing was queued within WAIT_MS: pause again before _running is looked at.
        if (Safety::Inst()->RecvMessage(msg, WAIT_MS) <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(WAIT_MS));
            continue;
        }
        // With safe driving turned off, the prompt is dropped, not kept for later.
        if (!Singleton<Pref>::Inst()->IsSafetyDrivingOn())
            continue;
        const char* name = SoundName(msg.cmd);
        if (name == nullptr) {
            // One bad code must not silence every later warning.
            std::printf("[SpeedCam]cmd error:%d\n", msg.cmd);
            continue;
        }
        char cmd[128];
        VK_FORMAT_COMMAND(cmd, "aplay /app/kvo/rsc/sound/%s.wav", name);
        // std::system blocks until aplay ends, so prompts play one after another and never
        // overlap.
        std::system(cmd);
    }
}

} // namespace vk
