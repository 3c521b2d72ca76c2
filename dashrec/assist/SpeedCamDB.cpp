/*
 * Keeps a speed-camera database file and the state of one drive in file-scope variables with no
 * lock, so its calls must come from one thread at a time. The file is a 20-byte header with the
 * record count and version, then 22-byte records that SearchInitPos takes to be ordered by alert
 * latitude. Initialize checks the file's size against the count, and only a window of 201 records
 * around the car's latitude is held in memory. Each sentence ParseGPRMC accepts goes through
 * SetGPSInfo to SearchCam, which takes nearby cameras into slots, marks passed ones for release,
 * sorts the slots and moves the window near its edge. GetDisplayInfo then picks a result code from
 * the nearest held camera, while GetSoundNotiInfo and GetSoundReleaseInfo hand out each new and
 * each passed camera once.
 */
#include "dashrec/assist/SpeedCamDB.h"

#include "common/Calendar.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>

namespace vk {
namespace scdb {

namespace {

// Records held at once, in slots 0 to 200 of m_pstCam.
constexpr int kCacheSize = 201;
// Records kept before a window's centre, so 100 + 1 + 100 fill the cache.
constexpr int kWindowHalf = 100;
// Records start at this offset; ReadHeader reads only the first 16 bytes of it.
constexpr int kHeaderSize = 20;
constexpr int kRecordSize = 22;
constexpr double kEarthRadius = 6378137.0;
// A camera is taken within 50 m of its alert point while the heading is within 40 degrees of its
// direction.
constexpr double kTakeDistance = 50.0;
constexpr int kTakeAngle = 40;
// A prompting camera is let go within 30 m of it, or once it lies more than 80 degrees off the
// heading.
constexpr double kPointReleaseDistance = 30.0;
constexpr int kPointReleaseAngle = 80;
// A camera without a release prompt is let go beyond 300 m.
constexpr double kZoneReleaseDistance = 300.0;
// Seconds between the fixes whose distance UpdateDriveInfo adds to m_dRunningDist.
constexpr int kDriveInfoSeconds = 20;

// A measure as a whole number: one beyond int's range is held at its end,
// one that is no number takes `otherwise`.
int Saturated(double value, int otherwise)
{
    // A NaN from a NaN coordinate takes `otherwise`. 1e12 becomes INT_MAX, and the cast truncates
    // toward zero, so 18.52 gives 18.
    if (std::isnan(value))
        return otherwise;
    return static_cast<int>(std::clamp(value, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

// A fix in degrees with its local time; hasPosition tells an unset fix from one at 0, 0.
struct DriveInfo {
    double x = 0;
    double y = 0;
    int speed = 0;
    int heading = 0;
    time_t time = 0;
    bool hasPosition = false;
};

std::string m_szDBPath;
int m_nTotalCamCnt = 0;
// Eleven characters of version and a NUL.
char m_szDBVer[12] = {};
// The window of kCacheSize records; null before Initialize and after Finalize.
_tCAMPROPERTY* m_pstCam = nullptr;
// File index at the middle of the window.
int m_nCrtIndex = 0;
// Slots of taken cameras; ReArrayFindedCamInfo sorts them with the held ones first.
_tSEARCHED_CAMINFO m_stFindedCam[kMaxFindedCam];
int m_nFindedCamCnt = 0;
// The last valid fix, in arc-seconds.
double m_dGPS_x = 0;
double m_dGPS_y = 0;
// True until a valid fix comes, and again after an invalid one: the next valid fix then
// binary-searches the file anew.
bool m_bCheckShow = true;
// Set by the SHOW result; while it is true, a non-restricting camera gives no further SHOW.
bool m_bShowAlarm = false;
int m_nOverSpeedNotiCntS = 0;
// The camera last announced, kept for OVER_LAST_LIMIT after it is released.
int m_nLastKindCode = 0;
int m_nLastSubCode = 0;
int m_nLastRestrictSpeed = 0;
// Hours added to each fix's UTC time.
int m_nTimeSet = 9;
double m_dRunningDist = 0;
int m_nRunningTime = 0;
DriveInfo m_stCurrentDrvInfo;
// The fix that distance is measured from; it is replaced once a fix is more than kDriveInfoSeconds
// newer.
DriveInfo m_stOldDrvInfo;

bool InList(int value, std::initializer_list<int> list)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

int32_t ReadInt32(const unsigned char* p)
{
    // Little-endian, built unsigned so that a top byte of 0x80 or more is not shifted into the
    // sign; bytes 01 00 00 00 give 1.
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// Codes are in 1/36000 degree: arc-seconds are a tenth of them.
double ArcSeconds(int64_t code)
{
    // Example: 4,500,000 gives 450,000 arc-seconds, which is 125 degrees.
    return static_cast<double>(code) / 36000.0 * 3600.0;
}

double Radians(double degrees)
{
    return degrees * M_PI / 180.0;
}

uint64_t FileSize(uint32_t count)
{
    // Computed in 64 bits, so a count near 2^32 cannot wrap: 1000 records need 22,020 bytes.
    return kHeaderSize + static_cast<uint64_t>(kRecordSize) * count;
}

// The header's count is trusted by every later seek (a long offset) and by
// the search's sums of indices (ints): the file must hold exactly that many
// records, and no more than both can reach.
constexpr uint64_t kMaxRecords = std::min<uint64_t>((LONG_MAX - kHeaderSize) / kRecordSize, INT_MAX / 2);

bool HoldsRecords(off_t size, uint32_t count)
{
    // With a 64-bit long the limit is INT_MAX / 2, that is 1,073,741,823 records; with a 32-bit
    // long it is 97,612,892. A file padded or cut by even one byte is refused.
    return count <= kMaxRecords && static_cast<uint64_t>(size) == FileSize(count);
}

// The count and the version text.
constexpr size_t kHeaderReadSize = 16;

// Reads the header of a database file that holds exactly its counted records.
bool ReadHeader(const char* path, unsigned char (&header)[kHeaderReadSize])
{
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
        return false;
    // A file shorter than 16 bytes fails here.
    bool read = std::fread(header, 1, sizeof(header), file) == sizeof(header);
    struct stat info {};
    // The size comes from the open file rather than the path, so it belongs to the bytes just
    // read.
    bool sized = fstat(fileno(file), &info) == 0;
    std::fclose(file);
    if (!read || !sized)
        return false;
    uint32_t count = static_cast<uint32_t>(ReadInt32(header));
    if (!HoldsRecords(info.st_size, count)) {
        std::printf("[SpeedCamDB]%s holds %lld bytes, not the %llu of %u records\n", path,
                    static_cast<long long>(info.st_size), static_cast<unsigned long long>(FileSize(count)), count);
        return false;
    }
    return true;
}

bool HeldIndex(int index)
{
    // A slot holds a camera only while its index lies within the file; InsertFindedCam treats
    // index -1 as free.
    return index >= 0 && index < m_nTotalCamCnt;
}

void initialize()
{
    // Any earlier cache is freed and a new one made, so a second Initialize starts clean. The
    // drive info and path are left to Initialize and OpenDBFile.
    delete[] m_pstCam;
    m_pstCam = new _tCAMPROPERTY[kCacheSize];
    m_nTotalCamCnt = 0;
    m_nCrtIndex = 0;
    m_nFindedCamCnt = 0;
    m_nOverSpeedNotiCntS = 0;
    m_nLastKindCode = m_nLastSubCode = m_nLastRestrictSpeed = 0;
    m_dRunningDist = 0;
    m_nRunningTime = 0;
    m_bCheckShow = true;
    m_bShowAlarm = false;
    for (_tSEARCHED_CAMINFO& slot : m_stFindedCam)
        slot = _tSEARCHED_CAMINFO();
}

void release()
{
    delete[] m_pstCam;
    m_pstCam = nullptr;
}

// The window of `span` records around file index c, moved back from the
// file's end when c lies within `margin` of it.
void Recentre(int c, int margin, int span)
{
    // Example: c 300 with margin 100 and span 201, in a file of 1000 records, gives start 200, end
    // 401 and centre 300.
    int start = std::max(c - kWindowHalf, 0);
    if (m_nTotalCamCnt - 1 <= c + margin)
        start = std::max(m_nTotalCamCnt - 202, 0);
    int end = start + span;
    m_nCrtIndex = (start + end) / 2;
    ReadCompareCamData(start, end);
}

bool SameCamera(const _tCAMPROPERTY& a, const _tCAMPROPERTY& b)
{
    // Alert points are not compared, so a second record for the same camera spot and second
    // direction is not taken while one is held.
    return a.cameraX == b.cameraX && a.cameraY == b.cameraY && a.secondDirection == b.secondDirection;
}

bool IsHeld(const _tCAMPROPERTY& cam)
{
    for (const _tSEARCHED_CAMINFO& slot : m_stFindedCam) {
        if (HeldIndex(slot.cam.index) && SameCamera(slot.cam, cam))
            return true;
    }
    return false;
}

bool Takes(const _tCAMPROPERTY& cam, double x, double y, int heading)
{
    // Example: a camera facing 90 is taken at heading 120 (30 degrees off), but not at 140 (50
    // off).
    return cam.index >= 0 && CalRealDist(x, y, cam.alertX, cam.alertY) < kTakeDistance &&
           AbsAngle_0_180(cam.direction - heading) < kTakeAngle && !IsHeld(cam);
}

void ReleaseHeld(double x, double y, int heading)
{
    for (_tSEARCHED_CAMINFO& slot : m_stFindedCam) {
        // A camera without a release prompt is freed at once. One with a prompt stays marked until
        // GetSoundReleaseInfo announces it and frees it.
        if (!IsNotiRelease(slot, x, y, heading))
            continue;
        if (slot.cam.noReleasePrompt)
            slot = _tSEARCHED_CAMINFO();
        else
            slot.releasePending = true;
    }
}

// ddmm.mmmm or dddmm.mmmm in degrees.
double Coordinate(const std::string& field)
{
    // "3730.5000" gives 37 degrees and 30.5 minutes, which is 37.5083 degrees.
    double value = std::atof(field.c_str());
    double degrees = std::floor(value / 100.0);
    return degrees + (value - degrees * 100.0) / 60.0;
}

time_t FixTime(const char* time, const char* date)
{
    // Reads two digits as a number with no check. The date is ddmmyy and the time hhmmss, so the
    // year is 2000 plus the date's last two digits.
    auto two = [](const char* p) { return (p[0] - '0') * 10 + (p[1] - '0'); };
    // A time field shorter than six characters counts as midnight.
    bool timed = std::strlen(time) >= 6;
    // UTC seconds plus m_nTimeSet hours: with 9, a fix at 12:00 UTC is stored as 21:00.
    return calendar::UtcSeconds(2000 + two(date + 4), two(date + 2), two(date), timed ? two(time) : 0,
               timed ? two(time + 2) : 0, timed ? two(time + 4) : 0)
        + static_cast<time_t>(m_nTimeSet) * 3600;
}

// The talkers of the satellite systems a receiver may name its fix after:
// a multi-system module reports it as "GN", a single-system one by its own.
const char* const RMC_TALKERS[] = {"GP", "GN", "GL", "GA", "GB", "BD"};

bool IsRmcType(const std::string& field)
{
    // Exactly six characters: '$', a listed talker, then RMC. "$GNRMC" passes; "$GPGGA" and
    // "$GPRMC1" do not.
    if (field.size() != 6 || field[0] != '$' || field.compare(3, 3, "RMC") != 0)
        return false;
    for (const char* talker : RMC_TALKERS) {
        if (field.compare(1, 2, talker) == 0)
            return true;
    }
    return false;
}

struct RmcFields {
    std::string time;
    std::string date;
    // Only a sentence that reached field 9 is accepted.
    bool dateSeen = false;
};

// One field of the sentence by its number; false ends the parse with 0.
bool TakeField(int number, const std::string& field, double& x, double& y, int& heading, int& speed, int& valid,
               RmcFields& rmc)
{
    // Fields by RMC position: type, time, status, latitude and its hemisphere, longitude and its
    // hemisphere, speed in knots, course and date; later fields are ignored.
    switch (number) {
    case 0: return IsRmcType(field);
    case 1: rmc.time = field; return true;
    case 2:
        // Any status but "A" marks the fix invalid, and the parse goes on.
        valid = field == "A" ? 1 : 0;
        return field.size() == 1;
    case 3: y = Coordinate(field); return true;
    case 4:
        // Any letter but N makes the latitude negative; field 3 has already set its value.
        if (field != "N")
            y = -y;
        return field.size() == 1;
    case 5: x = Coordinate(field); return true;
    case 6:
        if (field != "E")
            x = -x;
        return field.size() == 1;
    case 7:
        // Knots to km/h: 10 knots give 18.52, stored as 18.
        speed = Saturated(std::atof(field.c_str()) * 1.852, 0);
        // An empty or zero speed is taken as 30, which clears ParseGPRMC's floor of 9.
        if (speed == 0)
            speed = 30;
        return true;
    // atoi keeps the whole degrees: "123.4" gives 123.
    case 8: heading = std::atoi(field.c_str()); return true;
    case 9:
        rmc.date = field;
        rmc.dateSeen = true;
        return field.size() == 6;
    default: return true;
    }
}

void UpdateDriveInfo(double x, double y, int heading, int speed, const RmcFields& rmc)
{
    // The current fix is replaced every time, with its time in local seconds.
    m_stCurrentDrvInfo = DriveInfo{x, y, speed, heading, FixTime(rmc.time.c_str(), rmc.date.c_str()), true};
    // Example, with a fix each second: the old fix is kept until a fix comes 21 s after it. Then,
    // above 20 km/h, the metres between the two are added, and the new fix becomes the old one.
    bool stale = m_stOldDrvInfo.hasPosition && m_stCurrentDrvInfo.time - m_stOldDrvInfo.time > kDriveInfoSeconds;
    if (speed > 20 && stale)
        m_dRunningDist += CalRealDist_Pt2PtDeg(m_stOldDrvInfo.x, m_stOldDrvInfo.y, x, y);
    if (!m_stOldDrvInfo.hasPosition || stale)
        m_stOldDrvInfo = m_stCurrentDrvInfo;
}

// Held slots first; those that prompt on release before those that do not,
// nearest first.
bool SlotOrder(const _tSEARCHED_CAMINFO& a, const _tSEARCHED_CAMINFO& b)
{
    // Equal slots return false, so stable_sort keeps empty slots, and slots without a release
    // prompt, in the order they had.
    bool heldA = HeldIndex(a.cam.index);
    bool heldB = HeldIndex(b.cam.index);
    if (heldA != heldB)
        return heldA;
    if (!heldA)
        return false;
    if (a.cam.noReleasePrompt != b.cam.noReleasePrompt)
        return !a.cam.noReleasePrompt;
    return !a.cam.noReleasePrompt && a.distance < b.distance;
}

_tDISPLSY_CAMINFO Display(const _tSEARCHED_CAMINFO& slot)
{
    return _tDISPLSY_CAMINFO{slot.cam.kind,    slot.cam.sub,      slot.cam.limit,          slot.cam.cameraX,
                             slot.cam.cameraY, slot.distance, slot.cam.noReleasePrompt};
}

bool OverSpeedTurn()
{
    // Post-increment makes the first call and every third one after it a turn: true, false, false,
    // true and so on.
    return m_nOverSpeedNotiCntS++ % 3 == 0;
}

int NoCameraResult()
{
    // With no camera held, a warning only follows a kind 1 sub 12 camera, and only while the speed
    // is over that camera's limit.
    if (IsCheckAlaram() && LastAlramSpeed() < m_stCurrentDrvInfo.speed)
        return OverSpeedTurn() ? RESULT_OVER_LAST_LIMIT : RESULT_NONE;
    return RESULT_NONE;
}

} // namespace

bool IsRestrictCam(int kind, int)
{
    // The sub is not looked at.
    return InList(kind, {1, 2, 4, 5, 6, 7, 46, 48, 49, 50, 99});
}

bool IsSpeedAlramCam(int kind, int sub)
{
    // Kind 1 warns of speed for every sub but 17 and 18.
    return kind == 7 || kind == 48 || (kind == 1 && sub != 17 && sub != 18);
}

bool IsReleaseNotiType(int kind)
{
    // The kinds of IsRestrictCam without 99; a camera of any other kind is stored with
    // noReleasePrompt set.
    return InList(kind, {1, 2, 4, 5, 6, 7, 46, 48, 49, 50});
}

bool Initialize(const char* path)
{
    // Stays "unknown" when the file cannot be opened.
    std::strncpy(m_szDBVer, "unknown", sizeof(m_szDBVer));
    initialize();
    // A null path becomes empty, which the open refuses; the copy also gives OpenDBFile the
    // writable char* it takes.
    std::string copy = path != nullptr ? path : "";
    if (!OpenDBFile(copy.data())) {
        std::printf("[SpeedCamDB]cannot open %s\n", copy.c_str());
        return false;
    }
    SetTimeZone(9);
    ResetDriveInfo();
    return true;
}

void Finalize()
{
    release();
}

bool CheckDBFile(const char* path)
{
    unsigned char header[kHeaderReadSize];
    return ReadHeader(path, header);
}

bool OpenDBFile(char* path)
{
    unsigned char header[kHeaderReadSize];
    if (!ReadHeader(path, header))
        return false;
    // Bytes 0 to 3 hold the count, which HoldsRecords has kept within int.
    m_nTotalCamCnt = static_cast<int>(ReadInt32(header));
    // Bytes 4 to 15 hold the version; the last of them is overwritten with a NUL.
    std::memcpy(m_szDBVer, header + 4, sizeof(m_szDBVer));
    m_szDBVer[sizeof(m_szDBVer) - 1] = '\0';
    // Every later read opens the file again by this path.
    m_szDBPath = path;
    return true;
}

_tCAMPROPERTY GetCamData(FILE* file, int index)
{
    _tCAMPROPERTY cam;
    unsigned char r[kRecordSize];
    // The offset is computed in long; kMaxRecords keeps 20 + 22 × index within it.
    if (std::fseek(file, kHeaderSize + static_cast<long>(kRecordSize) * index, SEEK_SET) != 0 ||
        std::fread(r, 1, sizeof(r), file) != sizeof(r))
        return cam; // past the end: no record
    // Record layout as read: kind, sub, limit, direction ÷ 3, alert x and y, second direction ÷ 3,
    // camera x and y, and a section flag.
    int c = r[2];
    int d = r[3];
    int g = r[12];
    cam.index = index;
    cam.kind = r[0];
    cam.sub = r[1];
    cam.limit = c;
    // Directions come in steps of 3 degrees: a byte of 30 gives 90.
    cam.direction = 3 * d;
    // Each coordinate has multiples of the record's own bytes taken off before it becomes
    // arc-seconds, in 64 bits so the sum cannot overflow.
    cam.alertX = ArcSeconds(static_cast<int64_t>(ReadInt32(r + 4)) - 3 * d - 12 * c);
    cam.alertY = ArcSeconds(static_cast<int64_t>(ReadInt32(r + 8)) - 5 * g);
    cam.secondDirection = 3 * g;
    cam.cameraX = ArcSeconds(static_cast<int64_t>(ReadInt32(r + 13)) - 4 * d);
    cam.cameraY = ArcSeconds(static_cast<int64_t>(ReadInt32(r + 17)) - 7 * g - 21 * c);
    cam.section = r[21] != 0;
    cam.noReleasePrompt = !IsReleaseNotiType(cam.kind);
    return cam;
}

int ParseGPRMC(char* sentence, double& x, double& y, int& heading, int& speed, int& valid)
{
    RmcFields rmc;
    int number = 0;
    const char* field = sentence;
    // Only text followed by a comma becomes a field. Whatever follows the last comma, checksum
    // included, is never read, and a date with no comma after it fails the dateSeen test.
    for (const char* comma = std::strchr(field, ','); comma != nullptr; comma = std::strchr(field, ',')) {
        if (!TakeField(number++, std::string(field, comma), x, y, heading, speed, valid, rmc))
            return 0;
        field = comma + 1;
    }
    if (!rmc.dateSeen)
        return 0;
    // The drive info follows every valid fix, slow or not.
    if (valid)
        UpdateDriveInfo(x, y, heading, speed, rmc);
    // Below 9 km/h the fix is not searched and 0 is returned.
    if (speed < 9)
        return 0;
    SetGPSInfo(x, y, heading, speed, valid);
    return 1;
}

void SetGPSInfo(double x, double y, int heading, int speed, int valid)
{
    if (valid) {
        // Degrees to arc-seconds, the unit of the cached records.
        m_dGPS_x = x * 3600.0;
        m_dGPS_y = y * 3600.0;
        // The first valid fix, or the first after an invalid one, finds its window by binary
        // search; later fixes rely on SearchCam moving the window.
        if (m_bCheckShow)
            SearchInitPos(m_dGPS_x, m_dGPS_y);
        m_bCheckShow = false;
        SearchCam(m_dGPS_x, m_dGPS_y, heading);
        m_dRunningDist += speed;
    } else {
        m_bCheckShow = true;
    }
    // Counts every fix handed in, valid or not.
    m_nRunningTime++;
}

void SearchInitPos(double, double y)
{
    FILE* file = std::fopen(m_szDBPath.c_str(), "rb");
    if (file == nullptr)
        return;
    // The file is taken as sorted by alert latitude. The search ends with lo at the last record
    // south of y, or at 0; 1000 records take about ten reads.
    int lo = 0;
    int hi = m_nTotalCamCnt;
    while (hi - lo > 1) {
        // lo + hi stays within int because kMaxRecords is at most INT_MAX / 2.
        int mid = (lo + hi) / 2;
        if (y <= GetCamData(file, mid).alertY)
            hi = mid;
        else
            lo = mid;
    }
    std::fclose(file);
    Recentre(lo, kWindowHalf + 1, kCacheSize);
}

void ReadCompareCamData(int start, int end)
{
    // A null cache, an empty range or a range of 202 records or more is refused. The file is
    // opened once for the whole window.
    if (m_pstCam == nullptr || start >= end || end - start >= 202)
        return;
    FILE* file = std::fopen(m_szDBPath.c_str(), "rb");
    if (file == nullptr)
        return;
    for (int i = 0; i < kCacheSize; i++)
        m_pstCam[i] = i < end - start && start + i < m_nTotalCamCnt ? GetCamData(file, start + i) : _tCAMPROPERTY();
    std::fclose(file);
}

void SearchCam(double x, double y, int heading)
{
    if (m_pstCam == nullptr)
        return;
    // Passed cameras are looked at first, so one without a prompt frees its slot before new
    // cameras are taken.
    if (m_nFindedCamCnt > 0)
        ReleaseHeld(x, y, heading);
    int below = 0;
    for (int i = 0; i < kCacheSize; i++) {
        const _tCAMPROPERTY& cam = m_pstCam[i];
        if (Takes(cam, x, y, heading))
            InsertFindedCam(cam);
        // The cache is in file order, so this ends as the last slot south of the car.
        if (cam.index >= 0 && cam.alertY < y)
            below = i;
    }
    ReArrayFindedCamInfo(x, y);
    // While the car lies between slots 20 and 180, the window stays where it is.
    if (below >= 20 && below <= 180)
        return;
    // An empty slot has no file index, so the window's centre is used instead.
    int c = m_pstCam[below].index >= 0 ? m_pstCam[below].index : m_nCrtIndex;
    // A file of fewer than 202 records is loaded whole.
    Recentre(c, kWindowHalf, m_nTotalCamCnt < 202 ? m_nTotalCamCnt : kCacheSize);
}

void InsertFindedCam(const _tCAMPROPERTY& cam)
{
    // The first free slot takes the camera; when all kMaxFindedCam slots are held, the camera is
    // dropped.
    for (_tSEARCHED_CAMINFO& slot : m_stFindedCam) {
        if (slot.cam.index != -1)
            continue;
        slot.cam = cam;
        // Handed to GetSoundNotiInfo once.
        slot.announcePending = true;
        slot.releasePending = false;
        return;
    }
}

void ReArrayFindedCamInfo(double x, double y)
{
    m_nFindedCamCnt = 0;
    for (_tSEARCHED_CAMINFO& slot : m_stFindedCam) {
        if (!HeldIndex(slot.cam.index))
            continue;
        m_nFindedCamCnt++;
        // Metres to the camera itself, not to its alert point, truncated to int; a NaN distance
        // becomes INT_MAX.
        slot.distance = Saturated(CalRealDist(x, y, slot.cam.cameraX, slot.cam.cameraY), INT_MAX);
    }
    // The held slots end up at [0, m_nFindedCamCnt), which every loop bounded by the count relies
    // on.
    std::stable_sort(m_stFindedCam, m_stFindedCam + kMaxFindedCam, SlotOrder);
}

bool IsNotiRelease(const _tSEARCHED_CAMINFO& slot, double x, double y, int heading)
{
    if (!HeldIndex(slot.cam.index))
        return false;
    double d = CalRealDist(x, y, slot.cam.cameraX, slot.cam.cameraY);
    // A camera without a release prompt goes only beyond 300 m, whatever the heading.
    if (slot.cam.noReleasePrompt)
        return d > kZoneReleaseDistance;
    if (d < kPointReleaseDistance)
        return true;
    // Example: heading 0 with the camera at bearing 180 gives 180, which is over 80, so the camera
    // lies behind and is released.
    return AbsAngle_0_180(CalAng_Pt2Pt(x, y, slot.cam.cameraX, slot.cam.cameraY) - heading) > kPointReleaseAngle;
}

int GetDisplayInfo(_tDISPLSY_CAMINFO* display, int* kind, int* sub, int* limit, double* distance, double x, double y)
{
    // One entry per held slot; the rest of `display` is left as it was.
    for (int i = 0; i < m_nFindedCamCnt; i++)
        display[i] = Display(m_stFindedCam[i]);
    if (m_nFindedCamCnt < 1)
        return NoCameraResult();

    bool found = GetSoundNotiInfo(kind, sub, limit);
    // The camera just announced becomes the last one, for OVER_LAST_LIMIT.
    if (found)
        LastCamInput(*kind, *sub, *limit);
    // The result is chosen from the nearest prompting camera, though kind, sub and limit may
    // belong to the newly announced one.
    const _tDISPLSY_CAMINFO& first = display[0];
    if (!found) {
        *kind = first.kind;
        *sub = first.sub;
        *limit = first.limit;
    }
    *distance = CalRealDist(x * 3600.0, y * 3600.0, first.cameraX, first.cameraY);
    int result = found ? RESULT_CAMERA_SEARCH : RESULT_NONE;
    // A non-restricting first camera gives SHOW once, until SetShowAlaram is cleared. A
    // restricting one over its limit warns on every third call; any other case reports the
    // distance.
    if (!IsRestrictCam(first.kind, first.sub)) {
        if (!m_bShowAlarm)
            result = found ? RESULT_CAMERA_SEARCH_SHOW : RESULT_SHOW;
    } else if (first.limit < m_stCurrentDrvInfo.speed && IsSpeedAlramCam(first.kind, first.sub)) {
        if (OverSpeedTurn())
            result = found ? RESULT_CAMERA_SEARCH_ALRAM : RESULT_ALARM;
    } else {
        result = found ? RESULT_CAMERA_SEARCH_DIST : RESULT_DIST;
    }
    return result;
}

bool GetSoundNotiInfo(int* kind, int* sub, int* limit)
{
    for (int i = 0; i < m_nFindedCamCnt; i++) {
        _tSEARCHED_CAMINFO& slot = m_stFindedCam[i];
        if (!slot.announcePending)
            continue;
        // Cleared as it is handed out, so each camera is announced once, nearest first.
        slot.announcePending = false;
        *kind = slot.cam.kind;
        *sub = slot.cam.sub;
        *limit = slot.cam.limit;
        return true;
    }
    return false;
}

bool GetSoundReleaseInfo(int* kind, int* sub)
{
    for (int i = 0; i < m_nFindedCamCnt; i++) {
        _tSEARCHED_CAMINFO& slot = m_stFindedCam[i];
        if (!slot.releasePending)
            continue;
        *kind = slot.cam.kind;
        *sub = slot.cam.sub;
        bool prompts = !slot.cam.noReleasePrompt;
        // The slot is freed before the caller hears of it; the next sort moves it behind the held
        // slots.
        slot = _tSEARCHED_CAMINFO();
        if (!prompts)
            return false;
        ReArrayFindedCamInfo(m_dGPS_x, m_dGPS_y);
        // LastCamInput keeps a kind 1 sub 12 camera, so its limit outlives its release.
        LastCamInput(0, 0, 0);
        return true;
    }
    return false;
}

int GetFindedCamCount()
{
    return m_nFindedCamCnt;
}

void ResetDriveInfo()
{
    m_stCurrentDrvInfo = DriveInfo();
    m_stOldDrvInfo = DriveInfo();
}

void SetTimeZone(int hours)
{
    m_nTimeSet = hours;
}

const char* GetDBVersion()
{
    return m_szDBVer;
}

void LastCamInput(int kind, int sub, int limit)
{
    // A zero triple does not clear a kind 1 sub 12 camera, but a non-zero one replaces it.
    if (kind == 0 && sub == 0 && IsCheckAlaram())
        return;
    m_nLastKindCode = kind;
    m_nLastSubCode = sub;
    m_nLastRestrictSpeed = limit;
}

bool IsCheckAlaram()
{
    return m_nLastKindCode == 1 && m_nLastSubCode == 12;
}

bool IsShowAlaram()
{
    return m_bShowAlarm;
}

void SetShowAlaram(bool show)
{
    m_bShowAlarm = show;
}

int LastAlramSpeed()
{
    return m_nLastRestrictSpeed;
}

double CalRealDist_Pt2PtDeg(double x1, double y1, double x2, double y2)
{
    // Metres on a sphere of the equatorial radius: 0.001 degree of latitude is 111.3 m, and the
    // same of longitude at latitude 60 is 55.7 m.
    double dy = Radians(std::fabs(y1 - y2)) * kEarthRadius;
    // A degree of longitude shrinks with the cosine of the latitude itself.
    double dx = Radians(std::fabs(x1 - x2)) * kEarthRadius * std::cos(Radians((y1 + y2) / 2.0));
    return std::sqrt(dx * dx + dy * dy);
}

double CalRealDist(double x1, double y1, double x2, double y2)
{
    // Arc-seconds to degrees, for callers that work in the cache's unit.
    return CalRealDist_Pt2PtDeg(x1 / 3600.0, y1 / 3600.0, x2 / 3600.0, y2 / 3600.0);
}

int CalAng_Pt2Pt(double x1, double y1, double x2, double y2)
{
    // Bearing from the first point to the second, clockwise from north (+y), in whole degrees from
    // 0 to 359, with no cosine for latitude.
    double dx = x2 - x1;
    double dy = y2 - y1;
    // Due east or west; the same point given twice yields 90.
    if (dy == 0)
        return dx < 0 ? 270 : 90;
    double a = std::atan(std::fabs(dx / dy)) * 180.0 / M_PI;
    // Example: dx 1 and dy -1 give 45 from atan, then 135, as the point lies south-east.
    if (dx >= 0)
        a = dy > 0 ? a : 180.0 - a;
    else
        a = dy < 0 ? 180.0 + a : 360.0 - a;
    return static_cast<int>(a);
}

int AbsAngle_0_180(int angle)
{
    // Adding 1800, five turns, keeps % positive for differences down to -1800: -350 gives 10.
    if (angle < 0)
        angle += 1800;
    angle %= 360;
    // Folded into 0 to 180: 200 gives 160.
    return angle > 180 ? 360 - angle : angle;
}

} // namespace scdb
} // namespace vk
