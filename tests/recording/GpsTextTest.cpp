// A captured NMEA log replayed by the board simulator while the front camera
// records, as on the road: the GPS receiver takes a new fix every second, the
// G-sensor samples it every round, and the recording's text, read back with
// FFmpeg, shows each fix from when the receiver took it until it took the
// next, in the entry of the second it fell in, each entry with its 40 records.

#include "RecordRun.h"

#include "bmworks/BmClock.h"
#include "dashrec/core/MessageQueue.h"
#include "dashrec/devices/GPS.h"
#include "dashrec/devices/GSensor.h"
#include "host/board/SensorSim.h"
#include "tests/sensors/HandedOn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::kFault;

const std::string LOGS = DASHREC_NMEA_LOGS;

constexpr uint64_t kRoundUsec = vk::GSensor::ROUND_MS * 1000;
// A round samples once it has woken and read the chip, after its place on
// the grid: one placed up to this long before the receiver took a fix may
// show that fix already, and one placed as long after it the fix before.
constexpr uint64_t kSampleLagUsec = 2 * kRoundUsec;

// What a subtitle record shows of a fix: whether it is one, longitude,
// latitude and speed, as the G-sensor writes them.
std::string Shown(const vk::gps_lock_data_t& fix)
{
    char text[96];
    std::snprintf(text, sizeof(text), "%d/%lf/%lf/%d", fix.available ? 1 : 0, fix.longitude, fix.latitude, fix.speed);
    return text;
}

uint64_t EngineUsec(std::chrono::steady_clock::time_point at)
{
    auto monotonic = std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
    return BmClock::Inst()->FromMonotonicUsec(static_cast<uint64_t>(monotonic));
}

// A fix the receiver held, from when it took it (µs of the engine clock).
struct Held {
    uint64_t fromUsec;
    std::string shown;
};

// The fix before the first sentence, then what each sentence left, which the
// next one found (the last one's, the fix at the end).
std::vector<Held> HeldFixes(const std::vector<sensors_test::Handed>& handed, const vk::gps_lock_data_t& last)
{
    std::vector<Held> fixes;
    if (handed.empty())
        return fixes;
    fixes.push_back({0, Shown(handed.front().fixBefore)});
    for (size_t i = 0; i < handed.size(); i++)
        fixes.push_back({EngineUsec(handed[i].at), Shown(i + 1 < handed.size() ? handed[i + 1].fixBefore : last)});
    return fixes;
}

// A record of the text: its place on the rounds' grid (µs of the engine
// clock) and the fix it shows.
struct Record {
    uint64_t atUsec;
    std::string shown;
};

// The records of each entry, the k-th of second s placed at round k of that
// second, half a round off the second's start.
std::vector<Record> Records(const std::map<int, std::string>& entries)
{
    std::vector<Record> records;
    for (const auto& [second, text] : entries) {
        uint64_t at = static_cast<uint64_t>(second) * 1000000 + kRoundUsec / 2;
        for (size_t from = text.find("EXTD/"); from != std::string::npos; from = text.find("EXTD/", from + 1)) {
            size_t end = from + 5;
            for (int field = 0; field < 4 && end != std::string::npos; field++)
                end = text.find('/', end + 1);
            records.push_back({at, text.substr(from + 5, end - from - 5)});
            at += kRoundUsec;
        }
    }
    return records;
}

// The fixes a record placed at atUsec may show: the one held then, and the
// one before or after it within a sample's lag of when it changed.
std::vector<std::string> MayShow(const std::vector<Held>& fixes, uint64_t atUsec)
{
    size_t i = 0;
    while (i + 1 < fixes.size() && fixes[i + 1].fromUsec <= atUsec)
        i++;
    std::vector<std::string> shown{fixes[i].shown};
    if (i > 0 && atUsec - fixes[i].fromUsec <= kSampleLagUsec)
        shown.push_back(fixes[i - 1].shown);
    if (i + 1 < fixes.size() && fixes[i + 1].fromUsec - atUsec <= kSampleLagUsec)
        shown.push_back(fixes[i + 1].shown);
    return shown;
}

// One recording of the log replayed from its start; the fixes the receiver
// held meanwhile and the text the recording shows of them.
struct Replayed {
    std::vector<Held> fixes;
    std::map<int, std::string> entries;
    std::string srt;
};

Replayed RecordReplaying(const std::string& log)
{
    BmWorks* works = RecordingEngine(10, 3);
    board::SensorSim sim;
    EXPECT_TRUE(sim.Start()) << kFault;
    board::SensorState replay;
    replay.gps.replay = log;
    sim.Apply(replay);
    sensors_test::HandedOn handed;
    vk::GPS* gps = vk::Singleton<vk::GPS>::Inst();
    vk::GSensor* gsensor = vk::Singleton<vk::GSensor>::Inst();
    gps->Init(false);
    gps->Start();
    gsensor->Init();
    // Half-way into an engine second, where seconds of the G-sensor's own
    // would lie furthest from the engine's.
    EXPECT_TRUE(WaitFor([] { return BmClock::Inst()->Usec() % 1000000 / 100000 == 4; }, 2000));
    gsensor->Start();
    EXPECT_TRUE(WaitFor([] { return sensors_test::HandedOn::All().size() >= 3; }, testsupport::HangBound(30000))) << kFault << "no fix came";

    BmMux& mux = works->bmMux[Front];
    works->RunRecord(Front, Normal);
    EXPECT_TRUE(WaitFor([&] { return LastFed(mux, Normal) != 0; }, testsupport::HangBound(60000))) << kFault;
    EXPECT_TRUE(Fed(mux, Normal, LastFed(mux, Normal), 8));
    works->PauseRecord(Front, Normal);
    EXPECT_TRUE(Idle(Normal));
    gsensor->Finalize();
    gps->Finalize();
    sim.Stop();
    vk::gps_lock_data_t last;
    gps->CopyData(last);

    Replayed replayed;
    replayed.fixes = HeldFixes(sensors_test::HandedOn::All(), last);
    replayed.srt = SubtitleText(Files::Named(Front, Normal).back());
    for (const SubtitlePiece& piece : SubtitlePieces(replayed.srt))
        replayed.entries[piece.second] = piece.text;
    return replayed;
}

TEST(GpsText, EachSecondsFixIsShownForItsSecond)
{
    Files::Use("/tmp/gps");
    vk::UIQueue::Inst()->Init();
    for (const char* log : {"ublox-8.log", "haicom-305N.log"}) {
        SCOPED_TRACE(log);
        Replayed replayed = RecordReplaying(LOGS + "/" + log);
        const std::map<int, std::string>& entries = replayed.entries;
        ASSERT_GE(entries.size(), 8u) << kFault << replayed.srt;
        EXPECT_EQ(entries.rbegin()->first - entries.begin()->first + 1, static_cast<int>(entries.size())) << kFault
            << "a second without its entry: " << replayed.srt;
        for (const auto& [second, text] : entries) {
            EXPECT_EQ(testsupport::Count(text, "EXTD/"), vk::GSensor::SUBTITLE_RECORDS)
                << testsupport::kFault << "the entry of second " << second << ": " << text;
        }
        size_t wrong = 0;
        for (const Record& record : Records(entries)) {
            std::vector<std::string> shown = MayShow(replayed.fixes, record.atUsec);
            if (std::find(shown.begin(), shown.end(), record.shown) == shown.end() && wrong++ < 5) {
                ADD_FAILURE() << "at " << record.atUsec / 1000 << " ms the text shows " << record.shown
                              << " where the receiver held " << shown.front();
            }
        }
        // The time bound: a round the machine holds past a sample's lag shows a fix no longer held.
        EXPECT_EQ(wrong, 0u) << "records showing a fix not held at their time";
    }
    vk::UIQueue::Inst()->Finalize();
}

} // namespace
