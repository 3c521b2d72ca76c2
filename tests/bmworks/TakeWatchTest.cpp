// The watch over a recording's muxer: stuck only after ten checks in a row
// in which it took nothing while the camera gave more, pictures pushed
// waited and the recording named no file; any other check starts the count
// anew. A naming of its own pauses the count, up to a bound of its own; one
// of another recording does not.

#include "bmworks/BmTakeWatch.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

// A failed case names what held the recording. Global, as the type's
// namespace, where GoogleTest looks for it.
static void PrintTo(BmTakeWatch::Stall stall, std::ostream* out)
{
    switch (stall) {
    case BmTakeWatch::Stall::None:
        *out << "None";
        return;
    case BmTakeWatch::Stall::Muxer:
        *out << "Muxer";
        return;
    case BmTakeWatch::Stall::Naming:
        *out << "Naming";
        return;
    }
    *out << "Stall(" << static_cast<int>(stall) << ")";
}

namespace {

using Stall = BmTakeWatch::Stall;

// Runs one check a letter: 'i' the muxer idle while the camera captures and
// pictures wait, 't' it took a picture, 'c' the camera gave nothing, 'w'
// nothing pushed waits, 'n' the recording names a file through the check,
// 'b' it named one between the last check and this, 'h' one naming held
// through this check and every 'h' before it in a row, 'o' another
// recording names a file through the check while this one is idle. The
// checks found stuck, by index, with what held them.
std::vector<std::pair<size_t, Stall>> StuckChecks(const std::string& checks)
{
    BmTakeWatch watch;
    BmTakeWatch other;
    uint64_t newestUnitUsec = 1000000;
    GstClockTime takenPts = 0;
    std::optional<BmTakeWatch::Naming> held;
    std::vector<std::pair<size_t, Stall>> stuck;
    for (size_t i = 0; i < checks.size(); i++) {
        char check = checks[i];
        if (check == 't') {
            takenPts += GST_SECOND;
            watch.Took(takenPts);
        }
        if (check != 'c')
            newestUnitUsec += 33333;
        if (check == 'b')
            BmTakeWatch::Naming between(watch);
        if (check != 'h')
            held.reset();
        else if (!held)
            held.emplace(watch);
        std::optional<BmTakeWatch::Naming> naming;
        if (check == 'n')
            naming.emplace(watch);
        else if (check == 'o')
            naming.emplace(other);
        GstClockTime lastPushedPts = check == 'w' ? takenPts : takenPts + GST_SECOND;
        Stall stall = watch.Stuck(newestUnitUsec, lastPushedPts);
        if (stall != Stall::None)
            stuck.emplace_back(i, stall);
    }
    return stuck;
}

TEST(TakeWatch, StuckAfterTenIdleChecksInARowOrOneNamingOfThirty)
{
    const std::string ten(BmTakeWatch::kStuckChecks, 'i');
    const std::string namingBound(BmTakeWatch::kNamingStuckChecks, 'h');
    std::string othersNameEveryThird;
    for (int i = 0; i < BmTakeWatch::kStuckChecks; i++)
        othersNameEveryThird += i % 3 == 0 ? 'o' : 'i';
    const struct {
        const char* what;
        std::string checks;
        std::vector<std::pair<size_t, Stall>> stuck;
    } cases[] = {
        {"idle from the start", ten, {{9, Stall::Muxer}}},
        {"one check short", ten.substr(1), {}},
        {"a picture taken", "ttt" + ten.substr(1) + "t" + ten, {{22, Stall::Muxer}}},
        {"the camera gave nothing a while", "iiiiicccc" + ten.substr(1), {}},
        {"nothing waited a while", "iiiiiwwww" + ten.substr(1), {}},
        {"a naming longer than the bound", "ii" + std::string(12, 'h') + ten.substr(1), {}},
        {"namings through every check", "ii" + std::string(40, 'n'), {}},
        {"a naming between two checks", "iiiiib" + ten.substr(1), {}},
        {"idle on after a naming", "nnn" + ten, {{12, Stall::Muxer}}},
        {"a naming that never ends", "ii" + namingBound + namingBound, {{31, Stall::Naming}}},
        {"a naming one check short", "ii" + namingBound.substr(1) + "n" + namingBound.substr(1), {}},
        {"another recording names every few checks", othersNameEveryThird, {{9, Stall::Muxer}}},
        {"still stuck long after", ten + ten + ten, {{9, Stall::Muxer}}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<size_t, Stall>> stuck = StuckChecks(c.checks);
        EXPECT_EQ(stuck, c.stuck) << c.what;
    }
}

TEST(TakeWatch, AFailedCaseNamesWhatHeldTheRecording)
{
    const std::vector<std::pair<size_t, Stall>> stuck { { 9, Stall::Muxer }, { 31, Stall::Naming } };
    EXPECT_EQ(testing::PrintToString(stuck), "{ (9, Muxer), (31, Naming) }");
}

} // namespace
