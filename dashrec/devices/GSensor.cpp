#include "dashrec/devices/GSensor.h"

#include "bmworks/BmClock.h"
#include "bmworks/bmworks.h"
#include "common/SleepMs.h"
#include "common/ThreadName.h"
#include "dashrec/core/MessageIds.h"
#include "dashrec/core/MessageQueue.h"
#include "dashrec/core/Pref.h"
#include "dashrec/core/RunModeHooks.h"
#include "dashrec/core/SDDebug.h"
#include "dashrec/devices/GPS.h"
#include "dashrec/devices/I2c.h"
#include "dashrec/devices/Micom.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace vk {

namespace {

const int SUBTITLE_AXIS_DIVISOR = 4;
// The chip needs these pauses after waking before its first sample.
const int WAKE_PAUSE_MS[] = { 20, 50 };

const int64_t NS_PER_MS = 1000000;

int64_t MonotonicNs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 * NS_PER_MS + now.tv_nsec;
}

void SleepUntilNs(int64_t deadline)
{
    const timespec until { static_cast<time_t>(deadline / (1000 * NS_PER_MS)),
        static_cast<long>(deadline % (1000 * NS_PER_MS)) };
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

// Whole seconds a late round makes up at most: the engine has made the
// entries of those before without their texts.
const uint64_t MADE_UP_SECONDS = 2;

const int64_t ROUND_NS = GSensor::ROUND_MS * NS_PER_MS;
const uint64_t ROUND_US = GSensor::ROUND_MS * 1000;

// The rounds' grid: round k of the thread starts at startNs + k rounds of the
// monotonic clock and is round firstRound + k of the engine clock's own 25 ms
// grid, half a round off its whole seconds, so that each engine second holds
// 40 rounds and none lies so close to a second's start that it could be
// taken for the other side of it. The engine's round of each is counted, not
// read off the clock again, so a thread held up between two clock readings
// never puts a round into the wrong second.
struct RoundGrid {
    int64_t startNs;
    uint64_t firstRound;

    int64_t DeadlineNs(int64_t k) const { return startNs + k * ROUND_NS; }
    // The last round whose start has come by nowNs.
    int64_t Due(int64_t nowNs) const { return (nowNs - startNs) / ROUND_NS; }
};

RoundGrid FirstRound()
{
    const int64_t now = MonotonicNs();
    const uint64_t engineUs = BmClock::Inst()->FromMonotonicUsec(static_cast<uint64_t>(now / 1000));
    // Round j of the engine's grid starts at j rounds and a half: engine
    // clock readings are never below a second.
    const uint64_t first = (engineUs - ROUND_US / 2) / ROUND_US + 1;
    const uint64_t firstUs = first * ROUND_US + ROUND_US / 2;
    return { now + static_cast<int64_t>(firstUs - engineUs) * 1000, first };
}

} // namespace

void GSensor::Init()
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    _running = true;
    _checkDeviceId = true;
    _counter = 0;
    _sampled = false;
    _listSubtitle.clear();
    _lastSubtitle.clear();
}

void GSensor::Start()
{
    _t = std::thread([this] {
        NameThisThread("GSensor");
        Run();
    });
}

void GSensor::Finalize()
{
    _running = false;
    if (_t.joinable())
        _t.join();
}

void GSensor::GetValue(int& x, int& y, int& z)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    x = RValue.x[_counter];
    y = RValue.y[_counter];
    z = RValue.z[_counter];
}

int GSensor::Open()
{
    int fd = I2c::Open(I2C);
    if (fd < 0) {
        Singleton<SDDebug>::Inst()->Print("[GSensor - MC3416] %s can't be opened\n", I2C.c_str());
        std::printf("[GSensor - MC3416] %s can't be opened\r\n", I2C.c_str());
        return -1;
    }
    std::printf("[GSensor - MC3416] Device Bus = %s, file descriptor = %d\r\n", I2C.c_str(), fd);
    if (WriteDataByte(fd, REG_MODE, 1) != 0) {
        std::printf("[GSensor - MC3416] %s can't write 0x07\r\n", I2C.c_str());
        I2c::Close(fd);
        return -1;
    }
    return fd;
}

int GSensor::ReadData(int fd, int reg, unsigned char* buf, int len)
{
    unsigned char registerNumber = static_cast<unsigned char>(reg);
    if (!I2c::WriteRead(fd, ADDRESS, &registerNumber, 1, buf, len)) {
        std::printf("[GSensor - MC3416] ReadData() - Unable to send data\r");
        return -1;
    }
    return 0;
}

int GSensor::WriteDataByte(int fd, int reg, unsigned char value)
{
    if (!I2c::BindAddress(fd, ADDRESS)) {
        std::printf("[GSensor - MC3416] WriteDataByte() - Unable I2C_SLAVE 0x%02X\r\n", ADDRESS);
        return -1;
    }
    const unsigned char bytes[2] = { static_cast<unsigned char>(reg), value };
    ssize_t written = I2c::Write(fd, bytes, sizeof(bytes));
    if (written != static_cast<ssize_t>(sizeof(bytes))) {
        std::printf("[GSensor - MC3416] WriteDataByte() - Error : %d Bytes written\r\n", static_cast<int>(written));
        return -1;
    }
    return 0;
}

int GSensor::WriteMaskData(int fd, int reg, unsigned char mask, unsigned char value)
{
    unsigned char current = 0;
    if (ReadData(fd, reg, &current, 1) != 0)
        return -1;
    return WriteDataByte(fd, reg, static_cast<unsigned char>((current & ~mask) | (value & mask)));
}

int GSensor::CheckDevice(int fd)
{
    unsigned char status = 0;
    int result = ReadData(fd, REG_STATUS, &status, 1);
    Singleton<SDDebug>::Inst()->Print("GSensor::CheckDevice()...status=0x%02x\n", status);
    if (result == 0 && status == 1) {
        _checkDeviceId = true;
        return 0;
    }
    std::printf("[GSensor - MC3416] CheckDevice() - Device is not found\r");
    return -1;
}

int GSensor::GetAxisXYZ(int fd, int& x, int& y, int& z)
{
    const int registers[3] = { REG_X, REG_Y, REG_Z };
    int result = 0;
    for (int i = 0; i < 3; ++i) {
        if (ReadData(fd, registers[i], &GSensorData.acc_val[i], 1) != 0)
            result = -1;
    }
    if (result != 0)
        return -1;
    x = static_cast<signed char>(GSensorData.acc_val[0]);
    y = static_cast<signed char>(GSensorData.acc_val[1]);
    z = static_cast<signed char>(GSensorData.acc_val[2]);
    return 0;
}

int GSensor::GetInitXYZ(int fd, int& x, int& y, int& z)
{
    int ax = 0;
    int ay = 0;
    int az = 0;
    if (GetAxisXYZ(fd, ax, ay, az) != 0)
        return -1;
    CorrectAxis(ax, ay, az);
    x = ax;
    y = ay;
    z = az;
    return 0;
}

int GSensor::GetCorXYZ(int fd, int& x, int& y, int& z)
{
    if (GetInitXYZ(fd, x, y, z) != 0)
        return -1;
    CorrectAngle(x, y, z);
    Correct1G(x, y, z);
    CorrectZero(x, y, z);
    return 0;
}

// The chip is mounted with x and y reversed.
void GSensor::CorrectAxis(int& x, int& y, int&)
{
    x = -x;
    y = -y;
}

// Gravity lies along y; taking it out leaves only what the car does.
void GSensor::Correct1G(int&, int& y, int&)
{
    y += COUNTS_PER_G;
}

// The mounting angle and the zero offsets are not calibrated on this board.
void GSensor::CorrectAngle(int&, int&, int&)
{
}

void GSensor::CorrectZero(int&, int&, int&)
{
}

void GSensor::InitCorrection(int, int, int)
{
}

int GSensor::ReadInitData(int fd)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    _cooldown = COOLDOWN_ROUNDS + 1;
    int x = 0;
    int y = 0;
    int z = 0;
    if (GetInitXYZ(fd, x, y, z) != 0)
        return -1;
    InitCorrection(x, y, z);
    Singleton<SDDebug>::Inst()->Print("G-Sensor init Value - x:%d, y:%d, z:%d, theta=%f, sinTheta=%f, cosTheta=%f\n", x,
        y, z, _corTheta, _corSin, _corCos);
    return 0;
}

float GSensor::MagnitudeG(int x, int y, int z)
{
    return std::sqrt(static_cast<float>(x * x + y * y + z * z)) / COUNTS_PER_G;
}

float GSensor::GetAcceSensitivity()
{
    Pref* pref = Singleton<Pref>::Inst();
    if (RunMode().isParkingMode())
        return pref->GetParkingGsensorValue();
    return pref->GetNormalGsensorValue();
}

bool GSensor::CheckShockOld(float& g)
{
    float m = MagnitudeG(RValue.x[0] - RValue.x[1], RValue.y[0] - RValue.y[1], RValue.z[0] - RValue.z[1]);
    float threshold = GetAcceSensitivity();
    if (m >= threshold) {
        std::printf(" v0 = %d, %d, %d; v1 = %d, %d, %d; m=%f, sen=%f\n", RValue.x[0], RValue.y[0], RValue.z[0],
            RValue.x[1], RValue.y[1], RValue.z[1], m, threshold);
    }
    g = m;
    return m >= threshold;
}

bool GSensor::CheckShock(int x, int y, int z)
{
    return MagnitudeG(x, y, z) >= GetAcceSensitivity();
}

void GSensor::Run()
{
    int fd = Open();
    if (fd < 0) {
        // The production tests show this flag: a sensor that cannot be reached is no sensor.
        _checkDeviceId = false;
        return;
    }
    for (int ms : WAKE_PAUSE_MS)
        SleepMs(ms);
    _checkDeviceId = ReadInitData(fd) == 0;
    // A round held up past the starts of the rounds after it (a stalled
    // bus, a busy machine) is followed by the next round on the grid, not by
    // samples taken back to back, microseconds apart: the chip keeps no
    // samples for a late reader. The subtitle records repeat the reading
    // before for the rounds missed, so every second's text holds its 40.
    const RoundGrid grid = FirstRound();
    for (int64_t k = 0; _running; ++k) {
        SleepUntilNs(grid.DeadlineNs(k));
        k = std::max(k, grid.Due(MonotonicNs()));
        SampleRound(fd, grid.firstRound + static_cast<uint64_t>(k));
    }
    I2c::Close(fd);
}

void GSensor::SampleRound(int fd, uint64_t round)
{
    GetCorXYZ(fd, _x, _y, _z);
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        RValue.x[_counter] = _x;
        RValue.y[_counter] = _y;
        RValue.z[_counter] = _z;
    }
    float g = 0;
    if (_sampled && _cooldown > COOLDOWN_ROUNDS && CheckShockOld(g)) {
        _cooldown = 0;
        UIQueue::Inst()->SendMessage(WND::LIVEVIEW, WM::GSENSOR_SIGNAL, 0, 0);
        Singleton<SDDebug>::Inst()->Print(
            "[GSensor - DA380B] Send Event Message X=%f(%d), Y=%f(%d), Z=%f(%d) G=%f, S=%f\n",
            static_cast<double>(_x) / COUNTS_PER_G, _x, static_cast<double>(_y) / COUNTS_PER_G, _y,
            static_cast<double>(_z) / COUNTS_PER_G, _z, g, GetAcceSensitivity());
    }
    SetSubTitleText(round);
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        _counter ^= 1;
    }
    _sampled = true;
    ++_cooldown;
}

void GSensor::SetSubTitleText(uint64_t round)
{
    gps_lock_data_t fix;
    Singleton<GPS>::Inst()->CopyData(fix);
    int x = 0;
    int y = 0;
    int z = 0;
    GetValue(x, y, z);
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    int length = std::snprintf(_subtitle, sizeof(_subtitle), "EXTD/%d/%lf/%lf/%d/%02X/%02X/%02X,", fix.available ? 1 : 0,
        fix.longitude, fix.latitude, fix.speed, (x / SUBTITLE_AXIS_DIVISOR) & 0xFF, (y / SUBTITLE_AXIS_DIVISOR) & 0xFF,
        (z / SUBTITLE_AXIS_DIVISOR) & 0xFF);
    if (length >= static_cast<int>(sizeof(_subtitle)))
        VK_ASSERT_REPORT("strlen(_subtitle) < sizeof(_subtitle)");
    AddSubTitleRecord(round);
}

// A second's records go as soon as it has its 40, with its last round. A
// round missed (the thread held up, or not yet started in the second's first
// rounds) repeats the record before it, or the first record made: the chip
// keeps only its latest reading. Seconds missed wholly are made up as far
// back as the engine may still await their texts.
void GSensor::AddSubTitleRecord(uint64_t round)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    const uint64_t second = round / SUBTITLE_RECORDS;
    if (_lastSubtitle.empty()) {
        _lastSubtitle = _subtitle;
    } else if (second != _listSecond) {
        if (!_listSubtitle.empty())
            FillSubTitle(SUBTITLE_RECORDS);
        const uint64_t awaited = second > MADE_UP_SECONDS ? second - MADE_UP_SECONDS : 0;
        for (_listSecond = std::max(_listSecond + 1, awaited); _listSecond < second; ++_listSecond)
            FillSubTitle(SUBTITLE_RECORDS);
    }
    _listSecond = second;
    FillSubTitle(round % SUBTITLE_RECORDS);
    _listSubtitle.push_back(_subtitle);
    _lastSubtitle = _subtitle;
    if (_listSubtitle.size() == SUBTITLE_RECORDS)
        HandOverSubTitle();
}

// Repeats the record made last up to `records` of the list's second; the
// full list goes.
void GSensor::FillSubTitle(size_t records)
{
    while (_listSubtitle.size() < records)
        _listSubtitle.push_back(_lastSubtitle);
    if (_listSubtitle.size() == SUBTITLE_RECORDS)
        HandOverSubTitle();
}

void GSensor::HandOverSubTitle()
{
    _strSubTitle.clear();
    for (const std::string& record : _listSubtitle)
        _strSubTitle += record;
    _listSubtitle.clear();
    BmWorks::Inst()->SetSubtitleText(_strSubTitle, _listSecond);
}

void GSensor::SetOverlayText()
{
    gps_lock_data_t fix;
    Singleton<GPS>::Inst()->CopyData(fix);
    char longitude[16] = "---";
    char latitude[16] = "---";
    char speed[16] = "---km";
    if (fix.available) {
        std::snprintf(longitude, sizeof(longitude), "%s%5.1f", fix.longitude >= 0 ? "E" : "W", std::fabs(fix.longitude));
        std::snprintf(latitude, sizeof(latitude), "%s%4.1f", fix.latitude >= 0 ? "N" : "S", std::fabs(fix.latitude));
        std::snprintf(speed, sizeof(speed), "%3dkm", fix.speed);
    }
    Micom* micom = Singleton<Micom>::Inst();
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    int length = std::snprintf(_overlay, sizeof(_overlay), "%3.1fV %3d'C %s %s %s", micom->GetVoltage(),
        static_cast<int>(micom->GetTemperature()), longitude, latitude, speed);
    if (length >= static_cast<int>(sizeof(_overlay)))
        VK_ASSERT_REPORT("strlen(_overlay) < sizeof(_overlay)");
    BmWorks::Inst()->SetOverlayText(_overlay);
}

std::string GSensor::GetSubTitleText()
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return _strSubTitle;
}

std::string GSensor::GetOverlayText()
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return _overlay;
}

} // namespace vk
