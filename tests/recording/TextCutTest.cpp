// The text track's cutter on its own: entries of whole seconds go in as
// subparse makes them, pieces come out, pushed from the test's own thread so
// that each step is done before the next.

#include "bmworks/BmTextCut.h"

#include <gtest/gtest.h>

#include <gst/gst.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr GstClockTime kMs = GST_MSECOND;
constexpr GstClockTime kTick = BmTextCut::kTick;

// What left the cutter: a piece of text (start, end, its text) or a gap.
struct Out {
    bool gap;
    GstClockTime start;
    GstClockTime end;
    std::string text;
    bool operator==(const Out& o) const
    {
        return gap == o.gap && start == o.start && end == o.end && text == o.text;
    }
};

std::ostream& operator<<(std::ostream& os, const Out& o)
{
    return os << (o.gap ? "gap " : "text ") << o.start / kMs << "-" << o.end / kMs << " ms " << o.text;
}

Out Text(GstClockTime startMs, GstClockTime endMs, const char* text)
{
    return Out{false, startMs * kMs, endMs * kMs, text};
}

// A piece without text whose ends may lie between ticks.
Out PieceUs(GstClockTime startUs, GstClockTime endUs)
{
    return Out{false, startUs * GST_USECOND, endUs * GST_USECOND, ""};
}

Out Gap(GstClockTime startMs, GstClockTime endMs)
{
    return Out{true, startMs * kMs, endMs * kMs, ""};
}

GstPadProbeReturn Collect(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    auto* out = static_cast<std::vector<Out>*>(data);
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
        GstBuffer* b = GST_PAD_PROBE_INFO_BUFFER(info);
        GstMapInfo map;
        gst_buffer_map(b, &map, GST_MAP_READ);
        out->push_back({false, GST_BUFFER_PTS(b), GST_BUFFER_PTS(b) + GST_BUFFER_DURATION(b),
                        std::string(reinterpret_cast<const char*>(map.data), map.size)});
        gst_buffer_unmap(b, &map);
    } else if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_GAP) {
        GstClockTime start = 0, duration = 0;
        gst_event_parse_gap(GST_PAD_PROBE_INFO_EVENT(info), &start, &duration);
        out->push_back({true, start, start + duration, ""});
    }
    return GST_PAD_PROBE_OK;
}

// identity stands where subparse's output is cut; a pad of the test's feeds it.
class TextCutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gst_init(nullptr, nullptr);
        mPipeline = gst_pipeline_new(nullptr);
        GstElement* identity = gst_element_factory_make("identity", nullptr);
        GstElement* sink = gst_element_factory_make("fakesink", nullptr);
        g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
        gst_bin_add_many(GST_BIN(mPipeline), identity, sink, nullptr);
        ASSERT_TRUE(gst_element_link(identity, sink));
        GstPad* input = gst_element_get_static_pad(sink, "sink");
        gst_pad_add_probe(input, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                          Collect, &mOut, nullptr);
        gst_object_unref(input);
        GstPad* cut = gst_element_get_static_pad(identity, "src");
        mCut.Attach(cut);
        gst_object_unref(cut);
        mSource = gst_pad_new("src", GST_PAD_SRC);
        gst_pad_set_active(mSource, TRUE);
        GstPad* entry = gst_element_get_static_pad(identity, "sink");
        ASSERT_EQ(gst_pad_link(mSource, entry), GST_PAD_LINK_OK);
        gst_object_unref(entry);
        gst_element_set_state(mPipeline, GST_STATE_PLAYING);
        gst_pad_push_event(mSource, gst_event_new_stream_start("text"));
        GstCaps* caps = gst_caps_from_string("text/x-raw, format=utf8");
        gst_pad_push_event(mSource, gst_event_new_caps(caps));
        gst_caps_unref(caps);
        GstSegment segment;
        gst_segment_init(&segment, GST_FORMAT_TIME);
        gst_pad_push_event(mSource, gst_event_new_segment(&segment));
    }

    void TearDown() override
    {
        gst_element_set_state(mPipeline, GST_STATE_NULL);
        gst_object_unref(mSource);
        gst_object_unref(mPipeline);
    }

    // An entry as subparse makes it: second's text, lasting the second.
    void Entry(int second, const char* text)
    {
        GstBuffer* b = gst_buffer_new_memdup(text, strlen(text));
        GST_BUFFER_PTS(b) = static_cast<GstClockTime>(second) * GST_SECOND;
        GST_BUFFER_DURATION(b) = GST_SECOND;
        gst_pad_push(mSource, b);
    }

    void End() { gst_pad_push_event(mSource, gst_event_new_eos()); }

    // A piece, with text or without, begins at the key unit: a file may
    // begin there, and its text track with its first picture.
    void ExpectTextFrom(GstClockTime key)
    {
        auto begins = std::find_if(mOut.begin(), mOut.end(), [key](const Out& o) { return !o.gap && o.start >= key; });
        ASSERT_NE(begins, mOut.end()) << "no text from " << key / GST_USECOND << " us: " << ::testing::PrintToString(mOut);
        EXPECT_EQ(begins->start, key) << *begins;
    }

    // Every piece lasts, a text at least a tick, and none overlaps what
    // follows it.
    void ExpectWhole()
    {
        for (size_t i = 0; i < mOut.size(); i++) {
            EXPECT_GE(mOut[i].end, mOut[i].start + (mOut[i].gap ? 1 : kTick)) << mOut[i];
            if (i + 1 < mOut.size()) {
                EXPECT_LE(mOut[i].end, mOut[i + 1].start) << mOut[i];
            }
        }
    }

    GstElement* mPipeline = nullptr;
    GstPad* mSource = nullptr;
    BmTextCut mCut;
    std::vector<Out> mOut;
};

// A GOP's end in an entry: cut at its last picture and at its key unit, and
// pushed up to the key unit's picture's end; the rest once the next entry
// comes, which follows at once.
TEST_F(TextCutTest, AnEntryIsCutAtTheGopsLastPictureAndKeyUnit)
{
    mCut.StartAt(9800 * kMs);
    for (GstClockTime cut : {10300 * kMs, 10333 * kMs, 10366 * kMs})
        mCut.Cut(cut, 10366 * kMs);
    Entry(9, "A");
    Entry(10, "B");
    EXPECT_EQ(mOut, (std::vector<Out>{Text(9800, 9999, "A"), Gap(9999, 10000), Text(10000, 10299, "B"),
                                      Gap(10299, 10300), Text(10300, 10332, "B"), Gap(10332, 10333),
                                      Text(10333, 10365, "B"), Gap(10365, 10366)}));
    mOut.clear();
    Entry(11, "C");
    EXPECT_EQ(mOut, (std::vector<Out>{Text(10366, 10999, "B"), Gap(10999, 11000)}));
    ExpectWhole();
}

// The next GOP's end in an entry already in: it comes again, and is cut on.
TEST_F(TextCutTest, AnEntryThatComesAgainIsCutWhereItsCutsMovedOn)
{
    mCut.StartAt(10000 * kMs);
    mCut.Cut(10033 * kMs, 10033 * kMs);
    Entry(10, "A");
    EXPECT_EQ(mOut, (std::vector<Out>{Text(10000, 10032, "A"), Gap(10032, 10033)}));
    mOut.clear();
    for (GstClockTime cut : {10500 * kMs, 10533 * kMs, 10566 * kMs})
        mCut.Cut(cut, 10566 * kMs);
    Entry(10, "A");
    EXPECT_EQ(mOut, (std::vector<Out>{Text(10033, 10499, "A"), Gap(10499, 10500), Text(10500, 10532, "A"),
                                      Gap(10532, 10533), Text(10533, 10565, "A"), Gap(10565, 10566)}));
}

// A key unit in an entry's last frame interval: the entry, settled to its
// end, goes whole at once, and the key unit's piece with it.
TEST_F(TextCutTest, AnEntrySettledToItsEndGoesWhole)
{
    for (GstClockTime cut : {10933 * kMs, 10966 * kMs, 11000 * kMs})
        mCut.Cut(cut, 11000 * kMs);
    for (GstClockTime cut : {10950 * kMs, 10990 * kMs})
        mCut.Cut(cut, 11020 * kMs);
    Entry(10, "A");
    ASSERT_FALSE(mOut.empty());
    EXPECT_EQ(mOut.back(), Gap(10999, 11000));
    EXPECT_EQ(mOut[mOut.size() - 2], Text(10990, 10999, "A"));
    ExpectWhole();
}

// A row of a table of cases, named by what it shows.
struct Case {
    const char* what;
};

std::ostream& operator<<(std::ostream& os, const Case& c)
{
    return os << c.what;
}

template <class C>
std::string CaseName(const ::testing::TestParamInfo<C>& info)
{
    return info.param.what;
}

// The file ends: the text is cut at its end, and an entry that does not
// reach it is drawn on to it; nothing goes beyond it.
struct EndCase : Case {
    GstClockTime endMs;
    Out last;
};

class TextEndTest : public TextCutTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(TextEndTest, TheTextEndsWhereTheFileEnds)
{
    mCut.Cut(10500 * kMs, 10533 * kMs);
    Entry(10, "A");
    Entry(11, "B");
    mCut.EndAt(GetParam().endMs * kMs);
    End();
    ASSERT_FALSE(mOut.empty());
    EXPECT_EQ(mOut.back(), GetParam().last);
    for (const Out& o : mOut)
        EXPECT_LE(o.end, GetParam().endMs * kMs) << o;
    ExpectWhole();
}

INSTANTIATE_TEST_SUITE_P(Ends, TextEndTest,
                         ::testing::Values(EndCase{"Cut", 11400, Text(11000, 11400, "B")},
                                           EndCase{"DrawnOn", 12250, Text(11000, 12250, "B")}),
                         CaseName<EndCase>);

// Entries the engine missed: the text is empty up to the next entry, as a
// file may begin at a key unit in that stretch; a cut within two ticks after
// another makes no piece, the text going on from the later one.
TEST_F(TextCutTest, MissedEntriesLeaveAnEmptyTextAndNoPieceIsShorterThanTwoTicks)
{
    mCut.StartAt(10000 * kMs);
    mCut.Cut(10500 * kMs, 10501 * kMs);
    mCut.Cut(10501 * kMs, 10501 * kMs);
    mCut.GopEnds(11966 * kMs, 12000 * kMs, 12033 * kMs);
    Entry(10, "A");
    Entry(14, "E");
    EXPECT_EQ(mOut, (std::vector<Out>{Text(10000, 10499, "A"), Gap(10499, 10500), Gap(10500, 10501),
                                      Text(10501, 10999, "A"), Gap(10999, 11000), Text(11000, 11965, ""),
                                      Gap(11965, 11966), Text(11966, 11999, ""), Gap(11999, 12000),
                                      Text(12000, 12032, ""), Gap(12032, 12033), Text(12033, 13999, ""),
                                      Gap(13999, 14000)}));
    ExpectWhole();
}

// A file's text begins with its first picture, however late its first entry
// comes: a track that begins later starts with an empty edit, and FFmpeg
// reads its last sample as lasting no time. An entry less than two ticks
// after the file's start begins there.
struct StartCase : Case {
    GstClockTime startMs;
    std::vector<Out> first;
};

class TextStartTest : public TextCutTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(TextStartTest, TheTextBeginsWithTheFilesFirstPicture)
{
    mCut.StartAt(GetParam().startMs * kMs);
    Entry(10, "B");
    Entry(11, "C");
    ASSERT_GE(mOut.size(), GetParam().first.size());
    EXPECT_EQ(std::vector<Out>(mOut.begin(), mOut.begin() + GetParam().first.size()), GetParam().first);
    ExpectWhole();
}

INSTANTIATE_TEST_SUITE_P(
    Starts, TextStartTest,
    ::testing::Values(StartCase{"InItsEntry", 10200, {Text(10200, 10999, "B")}},
                      StartCase{"ItsEntryMissed", 9400, {Text(9400, 9999, ""), Gap(9999, 10000), Text(10000, 10999, "B")}},
                      StartCase{"ATickBeforeTheNextEntry", 9999, {Text(9999, 10999, "B")}}),
    CaseName<StartCase>);

// A key unit however close to an entry's boundary the cameras put it: once
// its picture is settled, text begins at it, or splitmuxsink never hands
// over the GOP before it, and a file that begins there would begin its text
// late. The cuts are the feed's at a GOP's end, and the entries those it
// hands over.
struct KeyCase : Case {
    GstClockTime keyUs;
};

class TextKeyTest : public TextCutTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(TextKeyTest, TextBeginsAtEveryKeyUnit)
{
    constexpr GstClockTime kFrame = GST_SECOND / 30;
    GstClockTime key = GetParam().keyUs * GST_USECOND;
    GstClockTime first = key - GST_SECOND;
    mCut.StartAt(first);
    mCut.Cut(first + kFrame, first + kFrame);
    mCut.GopEnds(key - kFrame, key, key + kFrame);
    for (int second = 9; static_cast<GstClockTime>(second) * GST_SECOND < BmTextCut::Reach(key); second++)
        Entry(second, second % 2 ? "A" : "B");
    ExpectTextFrom(key);
    ExpectWhole();
}

INSTANTIATE_TEST_SUITE_P(Keys, TextKeyTest,
                         ::testing::Values(KeyCase{"JustAfterAnEntrysStart", 10000100},
                                           KeyCase{"JustBeforeAnEntrysEnd", 10999000},
                                           KeyCase{"ItsPictureEndingJustBeforeAnEntrysEnd", 10999000 - 33333}),
                         CaseName<KeyCase>);

// A busy engine missed the entry of the second that holds a key unit, and
// the next key unit lies just after the next entry's start, fed before or
// after that entry comes (which the feed then hands over once more to be
// cut). Text begins at each key unit once entries past it are in: empty at
// the missed one's.
struct MissedCase : Case {
    GstClockTime keyUs; // after a whole second
    bool entryFirst;
};

class TextMissedTest : public TextCutTest, public ::testing::WithParamInterface<MissedCase> {};

TEST_P(TextMissedTest, TextBeginsAtEveryKeyUnitAcrossAMissedEntry)
{
    constexpr GstClockTime kFrame = GST_SECOND / 30;
    GstClockTime offset = GetParam().keyUs * GST_USECOND;
    GstClockTime missed = 10 * GST_SECOND + offset;
    GstClockTime next = 11 * GST_SECOND + offset;
    mCut.StartAt(missed - GST_SECOND);
    mCut.Cut(missed - GST_SECOND + kFrame, missed - GST_SECOND + kFrame);
    mCut.GopEnds(missed - kFrame, missed, missed + kFrame);
    Entry(9, "A");
    if (GetParam().entryFirst) {
        Entry(11, "C");
        ExpectTextFrom(missed);
        mCut.GopEnds(next - kFrame, next, next + kFrame);
        Entry(11, "C");
    } else {
        mCut.GopEnds(next - kFrame, next, next + kFrame);
        Entry(11, "C");
        ExpectTextFrom(missed);
    }
    ExpectTextFrom(next);
    ExpectWhole();
}

INSTANTIATE_TEST_SUITE_P(Keys, TextMissedTest,
                         ::testing::Values(MissedCase{"EntryThenKeyJustAfter", 100, true},
                                           MissedCase{"EntryThenKeyTwoTicksAfter", 1900, true},
                                           MissedCase{"KeyJustAfterThenEntry", 100, false},
                                           MissedCase{"KeyTwoTicksAfterThenEntry", 1900, false}),
                         CaseName<MissedCase>);

// At the muxer's input, pieces as the file's end finds them: the muxer puts
// an empty sample between two pieces, which lasts no time where the later
// begins as the earlier ends. No sample, of text or of that empty one, lasts
// less than a tick: the last piece begins earlier, or the track ends with the
// text before it.
struct MuxerEndCase : Case {
    std::vector<Out> pieces; // in, text buffers only
    std::vector<Out> taken;
};

std::vector<Out> gTaken;

GstFlowReturn Take(GstPad*, GstObject*, GstBuffer* b)
{
    gTaken.push_back({false, GST_BUFFER_PTS(b), GST_BUFFER_PTS(b) + GST_BUFFER_DURATION(b), ""});
    gst_buffer_unref(b);
    return GST_FLOW_OK;
}

class TextAtTheMuxerTest : public ::testing::TestWithParam<MuxerEndCase> {};

TEST_P(TextAtTheMuxerTest, NothingPassesTheFilesEndOrBeginsWhereThePieceBeforeEnded)
{
    gst_init(nullptr, nullptr);
    GstPad* source = gst_pad_new("src", GST_PAD_SRC);
    GstPad* muxerInput = gst_pad_new("sink", GST_PAD_SINK);
    gst_pad_set_chain_function(muxerInput, Take);
    ASSERT_EQ(gst_pad_link(source, muxerInput), GST_PAD_LINK_OK);
    gst_pad_set_active(muxerInput, TRUE);
    gst_pad_set_active(source, TRUE);
    BmTextCut cut;
    cut.AttachMuxerInput(muxerInput);
    cut.EndAt(1000 * kMs);
    gst_pad_push_event(source, gst_event_new_stream_start("text"));
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_TIME);
    gst_pad_push_event(source, gst_event_new_segment(&segment));
    gTaken.clear();
    for (const Out& piece : GetParam().pieces) {
        GstBuffer* b = gst_buffer_new();
        GST_BUFFER_PTS(b) = piece.start;
        GST_BUFFER_DURATION(b) = piece.end - piece.start;
        gst_pad_push(source, b);
    }
    EXPECT_EQ(gTaken, GetParam().taken);
    for (size_t i = 0; i < gTaken.size(); i++) {
        EXPECT_GE(gTaken[i].end, gTaken[i].start + kTick) << gTaken[i];
        if (i > 0) {
            EXPECT_GE(gTaken[i].start, gTaken[i - 1].end + kTick) << gTaken[i];
        }
    }
    gst_object_unref(source);
    gst_object_unref(muxerInput);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, TextAtTheMuxerTest,
    ::testing::Values(MuxerEndCase{{"Crossing"}, {Text(0, 1500, "")}, {Text(0, 1000, "")}},
                      MuxerEndCase{{"PastAfterAShortOne"}, {Text(0, 500, ""), Text(1200, 2000, "")},
                                   {Text(0, 500, ""), Text(999, 1000, "")}},
                      MuxerEndCase{{"PastAfterOneATickShort"}, {Text(0, 999, ""), Text(1000, 2000, "")},
                                   {Text(0, 999, "")}},
                      MuxerEndCase{{"PastAfterOneToTheEnd"}, {Text(0, 1000, ""), Text(1000, 2000, "")},
                                   {Text(0, 1000, "")}},
                      MuxerEndCase{{"CrossingInTheLastTick"}, {Text(0, 500, ""), PieceUs(999500, 1500000)},
                                   {Text(0, 500, ""), Text(999, 1000, "")}},
                      MuxerEndCase{{"PastAfterOneLessThanTwoTicksShort"}, {PieceUs(0, 998500), Text(1200, 2000, "")},
                                   {PieceUs(0, 998500)}},
                      MuxerEndCase{{"CrossingLessThanATickAfterOne"},
                                   {PieceUs(0, 997000), PieceUs(997500, 1500000)},
                                   {PieceUs(0, 997000), PieceUs(998000, 1000000)}},
                      MuxerEndCase{{"CrossingWithNoRoomForATick"}, {PieceUs(0, 998800), PieceUs(999800, 1500000)},
                                   {PieceUs(0, 998800)}}),
    CaseName<MuxerEndCase>);

} // namespace
