#include "bmworks/BmTextCut.h"

#include "bmworks/BmTsan.h"

#include <algorithm>

BmTextCut::~BmTextCut()
{
    if (mText != nullptr)
        gst_buffer_unref(mText);
}

void BmTextCut::StartAt(GstClockTime start)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mPlan.start = start;
}

void BmTextCut::Cut(GstClockTime time, GstClockTime settled)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mPlan.Add(time, settled);
}

// All at once: the streaming thread never sees the GOP's end settled before
// its cuts are in.
void BmTextCut::GopEnds(GstClockTime last, GstClockTime key, GstClockTime keyEnd)
{
    std::lock_guard<std::mutex> lock(mMutex);
    for (GstClockTime cut : {last, key, keyEnd})
        mPlan.Add(cut, keyEnd);
    mPlan.key = std::max(mPlan.key, key);
}

void BmTextCut::EndAt(GstClockTime end)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mPlan.end = end;
}

// The end-of-stream is watched where it enters the element whose output is
// cut: once it has left it, that output takes no more buffers.
void BmTextCut::Attach(GstPad* pad)
{
    mPad = pad;
    BmHandOver(this);
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, OnEntryProbe, this, nullptr);
    GstElement* element = gst_pad_get_parent_element(pad);
    GstPad* input = element != nullptr ? gst_element_get_static_pad(element, "sink") : nullptr;
    if (input != nullptr) {
        gst_pad_add_probe(input, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, OnEndProbe, this, nullptr);
        gst_object_unref(input);
    }
    if (element != nullptr)
        gst_object_unref(element);
}

void BmTextCut::AttachMuxerInput(GstPad* pad)
{
    BmHandOver(this);
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, OnMuxerInputProbe, this, nullptr);
}

GstPadProbeReturn BmTextCut::OnEntryProbe(GstPad* pad, GstPadProbeInfo* info, gpointer self)
{
    BmTakeOver(self);
    auto* cut = static_cast<BmTextCut*>(self);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (buffer == cut->mPushing)
        return GST_PAD_PROBE_OK;
    cut->OnEntry(pad, buffer);
    return GST_PAD_PROBE_DROP;
}

GstPadProbeReturn BmTextCut::OnEndProbe(GstPad*, GstPadProbeInfo* info, gpointer self)
{
    BmTakeOver(self);
    auto* cut = static_cast<BmTextCut*>(self);
    if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS)
        cut->OnEnd(cut->mPad);
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn BmTextCut::OnMuxerInputProbe(GstPad*, GstPadProbeInfo* info, gpointer self)
{
    BmTakeOver(self);
    return static_cast<BmTextCut*>(self)->EndWithFile(info);
}

GstClockTime BmTextCut::FileEnd()
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mPlan.end;
}

// A piece reaches the muxer only once splitmuxsink hands over the GOP it
// falls in, which for the file's last GOP is after its end was told.
GstPadProbeReturn BmTextCut::EndWithFile(GstPadProbeInfo* info)
{
    GstBuffer* piece = GST_PAD_PROBE_INFO_BUFFER(info);
    BmTakeOver(piece);
    GstClockTime end = FileEnd();
    GstClockTime from = GST_BUFFER_PTS(piece);
    GstClockTime to = from + GST_BUFFER_DURATION(piece);
    bool taken = GST_CLOCK_TIME_IS_VALID(mTakenTo);
    if (!GST_CLOCK_TIME_IS_VALID(end) || to <= end) {
        mTakenTo = taken ? std::max(mTakenTo, to) : to;
        return GST_PAD_PROBE_OK;
    }
    // The track's last piece ends with the file and lasts a tick at least, as
    // does the muxer's empty sample between it and the text taken before:
    // where there is no room for both, the track ends with that text.
    GstClockTime earliest = taken ? mTakenTo + kTick : 0;
    GstClockTime latest = end - std::min(end, kTick);
    if (earliest > latest)
        return GST_PAD_PROBE_DROP;
    GstClockTime start = std::clamp(from, earliest, latest);
    if (from >= end) {
        // Past the end, an empty piece takes its place.
        gst_buffer_unref(piece);
        piece = gst_buffer_new();
    } else {
        piece = gst_buffer_make_writable(piece);
    }
    GST_BUFFER_PTS(piece) = start;
    GST_BUFFER_DTS(piece) = start;
    GST_BUFFER_DURATION(piece) = end - start;
    GST_PAD_PROBE_INFO_DATA(info) = piece;
    mTakenTo = end;
    BmHandOver(piece);
    return GST_PAD_PROBE_OK;
}

// The cuts the held text can still meet, and what is settled.
BmTextCut::Plan BmTextCut::TakePlan()
{
    std::lock_guard<std::mutex> lock(mMutex);
    mPlan.cuts.erase(mPlan.cuts.begin(), mPlan.cuts.upper_bound(mHeldFrom));
    return mPlan;
}

// A new entry: what is held of the one before goes first, whole, since the
// feed hands over a new entry only once the text must reach past a key unit,
// and then the text is empty up to the new entry (FillUntil). The held entry
// once more: its cuts have moved on.
void BmTextCut::OnEntry(GstPad* pad, GstBuffer* entry)
{
    Plan plan = TakePlan();
    if (mText != nullptr && GST_BUFFER_PTS(entry) == GST_BUFFER_PTS(mText)) {
        PushSettled(pad, plan);
        PushOwed(pad, plan);
        return;
    }
    GstClockTime start = std::max(GST_BUFFER_PTS(entry), plan.start);
    GstClockTime to = GST_BUFFER_PTS(entry) + GST_BUFFER_DURATION(entry);
    if (to < start + kShortest)
        return;
    GstClockTime from = plan.start;
    if (mText != nullptr) {
        PushUntil(pad, plan, mHeldTo, std::min(start, mHeldTo));
        gst_buffer_unref(mText);
        from = mHeldFrom;
    }
    start = FillUntil(pad, plan, from, start);
    mText = gst_buffer_ref(entry);
    mHeldFrom = start;
    mHeldTo = to;
    PushSettled(pad, plan);
    PushOwed(pad, plan);
}

// A file's text track begins with its first picture: one that began later
// would begin with an empty edit, and FFmpeg then reads its last sample as
// lasting no time (it counts the track's length from the edit's end). A file
// begins at a key unit, so where no entry came (the file's first, or a
// second the engine missed) the held text is empty from where the text
// stands up to the entry, cut like any other. Where that is too short for a
// piece, the entry's text begins there instead. Where the entry then begins.
GstClockTime BmTextCut::FillUntil(GstPad* pad, const Plan& plan, GstClockTime from, GstClockTime start)
{
    bool ends = GST_CLOCK_TIME_IS_VALID(plan.end) && plan.end < start;
    GstClockTime until = ends ? plan.end : start;
    if (until <= from)
        return start;
    if (until < from + kShortest)
        return ends ? start : from;
    mText = gst_buffer_new();
    mHeldFrom = from;
    mHeldTo = until;
    PushUntil(pad, plan, until, ends ? GST_CLOCK_TIME_NONE : until);
    gst_buffer_unref(mText);
    return ends ? start : mHeldFrom;
}

// The file ends: the held text goes up to its end, which the last entry
// reaches whether or not it lasted so long.
void BmTextCut::OnEnd(GstPad* pad)
{
    Plan plan = TakePlan();
    if (mText != nullptr)
        PushUntil(pad, plan, GST_CLOCK_TIME_IS_VALID(plan.end) ? plan.end : mHeldTo, GST_CLOCK_TIME_NONE);
}

// An entry that is settled to its end goes whole: the file does not end
// before what is settled, so text goes on after it (the next entry's, or
// this one drawn on to the file's end).
void BmTextCut::PushSettled(GstPad* pad, const Plan& plan)
{
    GstClockTime settled = GST_CLOCK_TIME_IS_VALID(plan.end) ? plan.end : plan.settled;
    PushCuts(pad, plan, std::min(settled, mHeldTo - 1));
    if (settled >= mHeldTo && mHeldTo >= mHeldFrom + kShortest)
        PushPiece(pad, mHeldTo, settled > mHeldTo);
}

// Up to the next entry, the held text's rest is left to the next entry where
// it is too short for a piece: that entry's text then begins where this one
// stands, at the key unit it was cut at, where a file may begin. At the
// file's end no key unit waits: the text runs on to the end instead.
void BmTextCut::PushUntil(GstPad* pad, const Plan& plan, GstClockTime until, GstClockTime next)
{
    if (GST_CLOCK_TIME_IS_VALID(plan.end))
        until = std::min(until, plan.end);
    if (GST_CLOCK_TIME_IS_VALID(next))
        until = std::min(until, next);
    if (until <= mHeldFrom)
        return;
    bool followed = until == next;
    PushCuts(pad, plan, followed ? until - 1 : until - std::min(until, kShortest));
    if (until >= mHeldFrom + kShortest)
        PushPiece(pad, until, followed);
    else if (!followed)
        SkipTo(pad, until);
    if (GST_CLOCK_TIME_IS_VALID(next) && next > until)
        gst_pad_push_event(pad, gst_event_new_gap(until, next - until));
}

// A piece up to each cut as far as last. Text begins at every cut, for
// splitmuxsink awaits a buffer at or after each key unit before it hands
// over the GOP before it: a cut less than two ticks after where the held
// text stands moves it there with no text between, and a cut less than two
// ticks before the held entry's end is cut all the same, the rest going
// without text.
void BmTextCut::PushCuts(GstPad* pad, const Plan& plan, GstClockTime last)
{
    for (GstClockTime cut : plan.cuts) {
        if (cut > last)
            break;
        if (cut <= mHeldFrom)
            continue;
        if (cut < mHeldFrom + kShortest)
            SkipTo(pad, cut);
        else
            PushPiece(pad, cut, true);
    }
}

// Too short for a piece: the held text goes on from time, with none before.
void BmTextCut::SkipTo(GstPad* pad, GstClockTime time)
{
    gst_pad_push_event(pad, gst_event_new_gap(mHeldFrom, time - mHeldFrom));
    mHeldFrom = time;
}

// A piece pushed before its cuts came reaches past the key unit: the cuts
// at and after it then make no piece that begins there, and the text that
// follows would wait for the next key unit, which splitmuxsink holding the
// GOP before this one keeps from being fed. The held text may begin past
// every picture fed, and the piece cannot wait for the video to reach it,
// as the video waits for it: where the file ends before it, the muxer's
// input cuts it off (EndWithFile).
void BmTextCut::PushOwed(GstPad* pad, const Plan& plan)
{
    GstClockTime end = mHeldFrom + kShortest;
    bool owed = plan.key > mPieceFrom && plan.key <= mHeldFrom;
    if (owed && end < mHeldTo && (!GST_CLOCK_TIME_IS_VALID(plan.end) || end < plan.end))
        PushPiece(pad, end, true);
}

// The held text from where it was left up to end. Followed by text at once,
// it ends a tick early, and the muxer's empty sample then lasts that tick.
void BmTextCut::PushPiece(GstPad* pad, GstClockTime end, bool followed)
{
    GstBuffer* piece = gst_buffer_copy(mText);
    GST_BUFFER_PTS(piece) = mHeldFrom;
    GST_BUFFER_DTS(piece) = mHeldFrom;
    GST_BUFFER_DURATION(piece) = end - mHeldFrom - (followed ? kTick : 0);
    mPieceFrom = mHeldFrom;
    mHeldFrom = end;
    BmHandOver(piece);
    mPushing = piece;
    gst_pad_push(pad, piece);
    mPushing = nullptr;
    if (followed)
        gst_pad_push_event(pad, gst_event_new_gap(end - kTick, kTick));
}
