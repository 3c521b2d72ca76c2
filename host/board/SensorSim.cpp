/*
 * Runs a thread that plays the accelerometer and touch pulses every 10 ms and writes one GPS cycle
 * to the GPS line each second. It works from a SensorState that Apply replaces under _mutex. Start
 * binds the line and puts the accelerometer at rest before the thread starts. Stop clears _running
 * and joins before unbinding, so the thread never writes to an unbound line. GPS bytes come from a
 * replay log when the state names one; otherwise they come from a generated route that advances
 * one second per cycle.
 */
#include "host/board/SensorSim.h"

#include "common/ThreadName.h"
#include "host/board/NmeaRoute.h"
#include "host/board/Sysfs.h"
#include "host/i2c/Mc3416.h"
#include "host/i2c/Zt2003s.h"

#include <algorithm>
#include <cmath>
#include <fstream>

namespace board {

namespace {

const int TICK_MS = 10;
const int GPS_PERIOD_MS = 1000;
const int GPIO_TOUCH_IRQ = 229;
// The accelerometer at rest: gravity along its y axis, 64 counts a g.
const int COUNTS_PER_G = 64;
const int REST_Y = COUNTS_PER_G;
const int AXIS_MAX = 127;
// The panel's raw readings across the screen (the factory calibration box).
const int PANEL_START_X = 320;
const int PANEL_START_Y = 228;
const int PANEL_END_X = 3953;
const int PANEL_END_Y = 3881;
const int PANEL_PRESSURE = 300;

unsigned PanelReading(int pixel, int pixels, int start, int end)
{
    // Maps a pixel's centre into the calibration box. On the 480-pixel x axis, pixel 0 gives 320 +
    // 0.5 × 3633 / 480 ≈ 323, and pixel 479 gives ≈ 3949.
    return static_cast<unsigned>(start + (pixel + 0.5) * (end - start) / pixels);
}

bool IsRmc(const std::string& line)
{
    // "$GPRMC," matches because characters 3 to 6 are "RMC,"; the two talker characters may be
    // anything.
    return line.size() > 6 && line[0] == '$' && line.compare(3, 4, "RMC,") == 0;
}

} // namespace

SensorSim::~SensorSim()
{
    Stop();
}

bool SensorSim::Start()
{
    if (!_line.Bind(GPS_LINE) || !vk::host::mc3416::SetAxes(0, REST_Y, 0))
        return false;
    _running = true;
    _thread = std::thread([this] {
        NameThisThread("SensorSim");
        Run();
    });
    return true;
}

void SensorSim::Stop()
{
    _running = false;
    if (_thread.joinable())
        _thread.join();
    _line.Unbind();
}

void SensorSim::Apply(const SensorState& state)
{
    std::lock_guard<std::mutex> lock(_mutex);
    GpsState moving = _state.gps;
    _state = state;
    // The car has moved on from where the scenario last put it.
    if (state.gps.placed == moving.placed) {
        _state.gps.latitude = moving.latitude;
        _state.gps.longitude = moving.longitude;
    }
}

void SensorSim::Run()
{
    Clock::time_point nextGps = Clock::now();
    while (_running) {
        Clock::time_point now = Clock::now();
        PlayPulses(now);
        if (now >= nextGps) {
            SendGpsSecond();
            // Adding to nextGps rather than to now keeps the seconds from drifting with the tick.
            // After a stall, the missed cycles go out on the ticks that follow.
            nextGps += std::chrono::milliseconds(GPS_PERIOD_MS);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(TICK_MS));
    }
}

void SensorSim::SendGpsSecond()
{
    std::string bytes;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!_state.gps.replay.empty()) {
            bytes = NextReplayCycle();
        } else {
            // Sentences for the current position, after which the car moves on by 1000 / 1000.0 =
            // 1 second.
            bytes = RouteSentences(_state.gps, std::time(nullptr));
            AdvanceRoute(_state.gps, GPS_PERIOD_MS / 1000.0);
        }
    }
    // Written outside the lock. An empty cycle, as from an ended log, sends nothing.
    if (!bytes.empty())
        _line.Write(bytes.data(), bytes.size());
}

// The lines of the log from one RMC up to the next: one cycle of the module.
// A log that has ended leaves the line silent.
std::string SensorSim::NextReplayCycle()
{
    // A new log name reloads the file and starts it from its first line.
    if (_replayFile != _state.gps.replay) {
        _replayFile = _state.gps.replay;
        _replayLines.clear();
        _replayNext = 0;
        std::ifstream in(_replayFile, std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.rfind("#", 0) != 0)
                _replayLines.push_back(line + "\r\n");
        }
    }
    std::string cycle;
    while (_replayNext < _replayLines.size()) {
        cycle += _replayLines[_replayNext++];
        // A cycle ends just before the next RMC. For a log of RMC, GGA, GSA, RMC, GGA, successive
        // calls return the first three lines, then the last two, then nothing.
        if (_replayNext < _replayLines.size() && IsRmc(_replayLines[_replayNext]))
            break;
    }
    return cycle;
}

void SensorSim::PlayPulses(Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (_state.shocks != _playedShocks) {
        _playedShocks = _state.shocks;
        // The jolt spread over the three axes, within what one signed byte holds.
        int each = std::min(AXIS_MAX, static_cast<int>(std::lround(_state.shockG * COUNTS_PER_G / std::sqrt(3.0))));
        vk::host::mc3416::SetAxes(each, REST_Y - each, each);
        // Several shocks applied between two ticks give only one pulse, since only the counter's
        // change is seen.
        _shockEnds = now + std::chrono::milliseconds(SHOCK_MS);
        _shaking = true;
    } else if (_shaking && now >= _shockEnds) {
        vk::host::mc3416::SetAxes(0, REST_Y, 0);
        _shaking = false;
    }
    if (_state.taps != _playedTaps) {
        _playedTaps = _state.taps;
        vk::host::zt2003s::SetReadings(PanelReading(_state.tapX, 480, PANEL_START_X, PANEL_END_X),
            PanelReading(_state.tapY, 320, PANEL_START_Y, PANEL_END_Y), PANEL_PRESSURE);
        // The touch interrupt line goes to 0 when the readings are set and returns to 1 after
        // TAP_MS.
        WriteNode(GpioValuePath(GPIO_TOUCH_IRQ), "0");
        _tapEnds = now + std::chrono::milliseconds(TAP_MS);
        _touching = true;
    } else if (_touching && now >= _tapEnds) {
        WriteNode(GpioValuePath(GPIO_TOUCH_IRQ), "1");
        _touching = false;
    }
}

} // namespace board
