// The subtitle entries against the texts the G-sensor hands over: each
// second's entry carries that second's text, however the text's coming falls
// against the entry task's turns (times of the engine clock, in ms).

#include "bmworks/BmSubtitle.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kMsec = 1000;

// A text handed over for a second (text set), or a turn of the entry task.
struct Step {
    uint64_t atMs;
    int second;
    const char* text;
};

Step Text(uint64_t atMs, int second, const char* text)
{
    return Step{atMs, second, text};
}

Step Turn(uint64_t atMs)
{
    return Step{atMs, -1, nullptr};
}

struct Entry {
    int second;
    std::string text;
    bool operator==(const Entry& o) const { return second == o.second && text == o.text; }
};

std::ostream& operator<<(std::ostream& os, const Entry& e)
{
    return os << e.second << ": " << e.text;
}

struct EntryCase {
    const char* what;
    std::vector<Step> steps;
    std::vector<Entry> entries;
};

std::ostream& operator<<(std::ostream& os, const EntryCase& c)
{
    return os << c.what;
}

// What the buffer holds: each entry's second and text, its time stamp the
// second's start.
std::vector<Entry> Entries(BmSubtitle& subtitle)
{
    std::vector<Entry> entries;
    uint64_t position = 0;
    AudioBuffer line;
    while (subtitle.mSubtitleBuffer.GetOld(position, line) == 0) {
        int h = 0, m = 0, s = 0, length = 0;
        EXPECT_EQ(sscanf(line.buffer, "%d:%d:%d:%n", &h, &m, &s, &length), 3) << line.buffer;
        int second = h * 3600 + m * 60 + s;
        EXPECT_EQ(line.pts, static_cast<uint64_t>(second) * 1000 * kMsec) << line.buffer;
        std::string text = line.buffer + length;
        entries.push_back({second, text.substr(0, text.find(' '))});
    }
    return entries;
}

class SubtitleEntryTest : public ::testing::TestWithParam<EntryCase> {};

TEST_P(SubtitleEntryTest, EachSecondsEntryCarriesThatSecondsText)
{
    BmSubtitle subtitle;
    subtitle.mText = "P";
    for (const Step& step : GetParam().steps) {
        if (step.text != nullptr)
            subtitle.SetText(step.text, static_cast<uint64_t>(step.second));
        else
            subtitle.MakeEntries(step.atMs * kMsec);
    }
    EXPECT_EQ(Entries(subtitle), GetParam().entries);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SubtitleEntryTest,
    ::testing::Values(
        EntryCase{"BeforeItsSecondEnds",
                  {Turn(10001), Text(10988, 10, "A"), Turn(11001), Text(11988, 11, "B"), Turn(12001)},
                  {{9, "P"}, {10, "A"}, {11, "B"}}},
        // A busy machine held the G-sensor up past the second's end.
        EntryCase{"JustAfterItsSecondEnds",
                  {Turn(10001), Text(10988, 10, "A"), Turn(11001), Turn(12001), Text(12040, 11, "B"),
                   Turn(12041), Text(12988, 12, "C"), Turn(13001)},
                  {{9, "P"}, {10, "A"}, {11, "B"}, {12, "C"}}},
        // Two in one second: the later.
        EntryCase{"TwiceForOneSecond", {Turn(10001), Text(10500, 10, "A"), Text(10988, 10, "B"), Turn(11001)},
                  {{9, "P"}, {10, "B"}}},
        // The engine held up: every second's own text once it turns again,
        // the running second's too where it has come.
        EntryCase{"EngineHeldUp",
                  {Turn(10001), Text(10988, 10, "A"), Text(11988, 11, "B"), Text(12988, 12, "C"), Turn(12995)},
                  {{9, "P"}, {10, "A"}, {11, "B"}, {12, "C"}}},
        // The G-sensor held up longer than a text is awaited: its second
        // repeats the text before, and the text that comes too late is dropped.
        EntryCase{"LaterThanAwaited",
                  {Turn(10001), Text(10988, 10, "A"), Turn(11001), Turn(12001), Turn(12499), Turn(12501),
                   Text(12600, 11, "B"), Text(12988, 12, "C"), Turn(13001)},
                  {{9, "P"}, {10, "A"}, {11, "A"}, {12, "C"}}},
        // Once the texts stop, a second's text is awaited once.
        EntryCase{"TheTextsStop",
                  {Turn(10001), Text(10988, 10, "A"), Turn(11001), Turn(12001), Turn(12501), Turn(13001)},
                  {{9, "P"}, {10, "A"}, {11, "A"}, {12, "A"}}},
        // No G-sensor: nothing is awaited.
        EntryCase{"NoTexts", {Turn(10001), Turn(11001), Turn(12001)}, {{9, "P"}, {10, "P"}, {11, "P"}}}),
    [](const ::testing::TestParamInfo<EntryCase>& info) { return std::string(info.param.what); });

// Before the G-sensor's first text an entry holds a second's records as every
// text does, 40 (one a round of 25 ms), with no fix and no acceleration.
TEST(SubtitleEntry, BeforeTheFirstTextHoldsASecondsRecords)
{
    BmSubtitle subtitle;
    subtitle.MakeEntries(10001 * kMsec);
    std::vector<Entry> entries = Entries(subtitle);
    ASSERT_EQ(entries.size(), 1u);
    std::string second;
    for (int i = 0; i < 40; i++)
        second += "EXTD/0/0.000000/0.000000/0/00/00/00,";
    EXPECT_EQ(entries[0].text, second);
}

} // namespace
