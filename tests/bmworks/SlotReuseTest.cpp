// A slot (pre-allocated file) that held a longer recording, taken over by a
// shorter one as the file loop does: the file keeps its size, the older
// bytes past the new recording lie under one `free` box, and every MP4
// reader takes it whole (recording_check.py: the box walk, MediaInfo,
// mkvmerge, ffprobe). The power-down finishes the file it splits and writes
// nothing more into the one whose sink it stopped.

#include "RecordRun.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using testsupport::kFault;

constexpr int kEventSec = 4;
constexpr int kPreSec = 1;
constexpr double kOlderSec = 10;
const std::string kDir = "/tmp/reuse";

BmWorks* Works()
{
    return RecordingEngine(kEventSec, kPreSec);
}

// A recording of the front camera into path, ended by a pause after
// seconds, or by its own length when seconds is 0. Its slot's tail is
// covered as the file closes, before its pipeline goes.
void Record(RecordType type, const std::string& path, double seconds)
{
    Files::NameOverride(path);
    Works()->RunRecord(Front, type);
    ASSERT_TRUE(WaitFor([type] { return Works()->IsRunRecord(type); }, 10000)) << kFault << "the recording never ran";
    if (seconds > 0) {
        SleepSeconds(seconds);
        Works()->PauseRecord(Front, type);
    }
    ASSERT_TRUE(Idle(type));
}

// A slot of the type's size holding an older recording of kOlderSec,
// recorded once per process.
std::string OlderSlot(RecordType type)
{
    static const std::string older = [] {
        Files::Use(kDir);
        std::string path = kDir + "/older.mp4";
        Preallocate(path, Works()->bmMux[Front].GetRecordFileSize());
        Record(Normal, path, kOlderSec);
        return path;
    }();
    BmMux& mux = Works()->bmMux[Front];
    long long size = type == Normal ? mux.GetRecordFileSize() : mux.GetEventRecordFileSize();
    std::string slot = kDir + "/" + BmWorks::RecordTypeName[type] + ".mp4";
    Shell("head -c " + std::to_string(size) + " " + older + " > " + slot);
    return slot;
}

// One of the integration tests' checks, run on its arguments.
std::string Script(const std::string& script, const std::string& arguments)
{
    return Shell("python3 " + std::string(std::getenv("DASHREC_SOURCE_DIR")) + "/tests/integration/" + script + " " +
                 arguments);
}

std::string Check(const std::string& path)
{
    return Script("recording_check.py", path + " 2>&1; echo status $?");
}

// Where the recording's own boxes end: the top-level free box that runs to
// the slot's end begins there. -1 when there is none.
long long CoverAt(const std::string& path)
{
    std::string last = Script("boxwalk.py", "-v " + path + " | tail -1");
    long long offset = 0, size = 0;
    char type[5] = {};
    if (sscanf(last.c_str() + path.size() + 1, "%lld %lld %4s", &offset, &size, type) != 3 ||
        std::string(type) != "free" || offset + size != FileSize(path))
        return -1;
    return offset;
}

// The slot after a shorter recording: its size kept, the older bytes under
// the cover, whole to every reader.
void ExpectCovered(const std::string& slot, const std::string& before)
{
    SCOPED_TRACE(slot);
    EXPECT_EQ(FileSize(slot), FileSize(before)) << kFault;
    long long cover = CoverAt(slot);
    ASSERT_GT(cover, 0) << kFault << Script("boxwalk.py", "-v " + slot);
    std::string skip = std::to_string(cover + 8);
    EXPECT_EQ(Shell("cmp -s -i " + skip + ":" + skip + " " + slot + " " + before + " && echo same"), "same\n")
        << kFault << "the bytes past the recording are the older ones";
    EXPECT_LT(DurationSec(slot, "v:0"), kOlderSec - 3) << kFault;
    EXPECT_EQ(Check(slot), "status 0\n") << kFault;
}

struct Shorter {
    RecordType type;
    double seconds; // 0: ended by the type's own length
};

TEST(SlotReuse, AShorterRecordingCoversTheOlderOnesBytes)
{
    for (Shorter shorter : {Shorter{Normal, 3}, Shorter{Event, 0}}) {
        std::string slot = OlderSlot(shorter.type);
        Shell("cp " + slot + " " + slot + ".before");
        Record(shorter.type, slot, shorter.seconds);
        ExpectCovered(slot, slot + ".before");
    }
    EXPECT_TRUE(Files::Errors().empty());
}

// As the power-down does it: Normal ended and its sink stopped, the Event
// kept and split once the supply is gone.
TEST(SlotReuse, ThePowerDownFinishesTheFileItSplitsAndLeavesTheStoppedOne)
{
    BmWorks* works = Works();
    std::string normal = OlderSlot(Normal);
    std::string event = OlderSlot(Event);
    Shell("cp " + event + " " + event + ".before");
    Files::NameOverride(normal);
    works->RunRecord(Front, Normal);
    ASSERT_TRUE(WaitFor([works] { return works->IsRunRecord(Normal); }, 10000)) << kFault << "Normal never ran";
    SleepSeconds(1);
    Files::NameOverride(event);
    works->RunRecord(Front, Event);
    SleepSeconds(2);
    works->SetEmergency();
    works->PauseRecord(Front, Normal);
    works->TrashEmergency(Normal);
    SleepSeconds(0.5);
    Shell("cp " + normal + " " + normal + ".stopped");
    works->StopEmergency(Event);
    ASSERT_TRUE(Idle(Normal));
    // The split Event stays a recording until the power goes: its file is done once covered.
    ASSERT_TRUE(WaitFor([&] { return CoverAt(event) > 0; }, testsupport::HangBound(60000))) << kFault << "the split Event was never covered";
    EXPECT_EQ(Shell("cmp " + normal + " " + normal + ".stopped && echo same"), "same\n")
        << kFault << "nothing written after the sink was stopped";
    ExpectCovered(event, event + ".before");
}

} // namespace
