// The watch over a recording's muxer: stuck only after ten checks in a row
// in which it took nothing while the camera gave more, pictures pushed
// waited and the program named no file; any other check starts the count
// anew.

#include "bmworks/BmTakeWatch.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Runs one check a letter: 'i' the muxer idle while the camera captures and
// pictures wait, 't' it took a picture, 'c' the camera gave nothing, 'w'
// nothing pushed waits, 'n' the program names a file through the check, 'b'
// it named one between the last check and this. The checks found stuck, by
// index.
std::vector<size_t> StuckChecks(const std::string& checks)
{
    BmTakeWatch watch;
    uint64_t newestUnitUsec = 1000000;
    GstClockTime takenPts = 0;
    std::vector<size_t> stuck;
    for (size_t i = 0; i < checks.size(); i++) {
        char check = checks[i];
        if (check == 't') {
            takenPts += GST_SECOND;
            watch.Took(takenPts);
        }
        if (check != 'c')
            newestUnitUsec += 33333;
        if (check == 'b')
            BmTakeWatch::Naming between;
        std::optional<BmTakeWatch::Naming> naming;
        if (check == 'n')
            naming.emplace();
        GstClockTime lastPushedPts = check == 'w' ? takenPts : takenPts + GST_SECOND;
        if (watch.Stuck(newestUnitUsec, lastPushedPts))
            stuck.push_back(i);
    }
    return stuck;
}

TEST(TakeWatch, StuckAfterTenIdleChecksInARow)
{
    const std::string ten(BmTakeWatch::kStuckChecks, 'i');
    const struct {
        const char* what;
        std::string checks;
        std::vector<size_t> stuck;
    } cases[] = {
        {"idle from the start", ten, {9}},
        {"one check short", ten.substr(1), {}},
        {"a picture taken", "ttt" + ten.substr(1) + "t" + ten, {22}},
        {"the camera gave nothing a while", "iiiiicccc" + ten.substr(1), {}},
        {"nothing waited a while", "iiiiiwwww" + ten.substr(1), {}},
        {"a naming longer than the bound", "ii" + std::string(12, 'n') + ten.substr(1), {}},
        {"a naming between two checks", "iiiiib" + ten.substr(1), {}},
        {"idle on after a naming", "nnn" + ten, {12}},
        {"still stuck long after", ten + ten + ten, {9}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StuckChecks(c.checks), c.stuck) << c.what;
}

} // namespace
