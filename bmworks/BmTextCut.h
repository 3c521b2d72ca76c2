#pragma once
// A recording's text track, cut where its file needs it. subparse makes one
// buffer of each subtitle entry, a whole second of the engine clock; a file
// ends at a key unit (a split) or at its last picture, so the entries are
// cut there: at every key unit, at the last picture of every GOP (the muxer
// needs a text buffer that begins there to take that GOP's pictures, see
// BmFeed.cpp) and where the file ends. The muxer puts an empty sample between
// any two text buffers, also between two that follow one another at once: so
// each piece ends one tick of the text track's clock before the next begins,
// and a GAP event says so. Where no entry came, the text is empty: a file
// may begin at any key unit, and its text track with its first picture.
//
// The engine thread says where to cut; the cutter, a probe on subparse's
// output, cuts on the subtitle branch's streaming thread.

#include <gst/gst.h>

#include <algorithm>
#include <mutex>
#include <set>

class BmTextCut {
public:
    // The text track's clock runs in milliseconds.
    static constexpr GstClockTime kTick = GST_MSECOND;
    // A piece shorter than this would last no tick once it ends a tick early.
    static constexpr GstClockTime kShortest = 2 * kTick;

    // How far the entries handed over must reach past a key unit for text
    // to begin at or after it: the unit may lie too close to its entry's end
    // for a piece of that entry, and the next entry's text then begins it.
    static GstClockTime Reach(GstClockTime key) { return key + kShortest; }

    BmTextCut() = default;
    ~BmTextCut();
    BmTextCut(const BmTextCut&) = delete;
    BmTextCut& operator=(const BmTextCut&) = delete;

    // Engine thread. The file begins at start: no text goes before it.
    void StartAt(GstClockTime start);
    // Cuts at time; no cut before settled is added any more.
    void Cut(GstClockTime time, GstClockTime settled);
    // A GOP ends: cut at its last picture, at the key unit after it and at
    // that unit's picture's end (settled), and text begins at or after the
    // key unit as soon as the text there has come, however the entries
    // came: splitmuxsink hands over the GOP only then.
    void GopEnds(GstClockTime last, GstClockTime key, GstClockTime keyEnd);
    // The file ends at end: nothing goes beyond it, and the last entry
    // reaches it.
    void EndAt(GstClockTime end);

    // Engine thread, before the pipeline runs: cuts what leaves pad
    // (subparse's output).
    void Attach(GstPad* pad);
    // Engine thread, before the pipeline runs: what reaches the muxer's text
    // input (pad) ends with the file.
    void AttachMuxerInput(GstPad* pad);

private:
    struct Plan {
        std::set<GstClockTime> cuts;
        GstClockTime start = 0;
        GstClockTime settled = 0;
        GstClockTime end = GST_CLOCK_TIME_NONE;
        // The newest key unit.
        GstClockTime key = 0;

        void Add(GstClockTime cut, GstClockTime settledTo)
        {
            cuts.insert(cut);
            settled = std::max(settled, settledTo);
        }
    };

    static GstPadProbeReturn OnEntryProbe(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    static GstPadProbeReturn OnEndProbe(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    static GstPadProbeReturn OnMuxerInputProbe(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    GstClockTime FileEnd();
    // Cuts a piece at the file's end; one past it is dropped, or becomes the
    // track's last tick without text where the track would end short of it.
    // No piece, nor the muxer's empty sample before it, lasts less than a tick.
    GstPadProbeReturn EndWithFile(GstPadProbeInfo* info);
    Plan TakePlan();
    void OnEntry(GstPad* pad, GstBuffer* entry);
    void OnEnd(GstPad* pad);
    // Pushes the held text in pieces up to the last cut that is settled.
    void PushSettled(GstPad* pad, const Plan& plan);
    // Pushes the held text up to until, in pieces; next is where text goes
    // on after it (none: nothing follows).
    void PushUntil(GstPad* pad, const Plan& plan, GstClockTime until, GstClockTime next);
    void PushCuts(GstPad* pad, const Plan& plan, GstClockTime last);
    GstClockTime FillUntil(GstPad* pad, const Plan& plan, GstClockTime from, GstClockTime start);
    void SkipTo(GstPad* pad, GstClockTime time);
    // Where the held text has passed the newest key unit with no piece
    // begun at or after it, a shortest piece goes from where it stands.
    void PushOwed(GstPad* pad, const Plan& plan);
    void PushPiece(GstPad* pad, GstClockTime end, bool followed);

    // The engine thread's wishes, taken by the streaming thread.
    std::mutex mMutex;
    Plan mPlan;
    // Where the pieces go (set before the pipeline runs).
    GstPad* mPad = nullptr;
    // The streaming thread's, once it has taken the plan: the newest
    // entry's text and the part of it not pushed yet.
    GstBuffer* mText = nullptr;
    GstClockTime mHeldFrom = 0;
    GstClockTime mHeldTo = 0;
    // Where the last piece pushed began.
    GstClockTime mPieceFrom = 0;
    GstBuffer* mPushing = nullptr;
    // The muxer input's thread: where the text it has taken ends (none yet).
    GstClockTime mTakenTo = GST_CLOCK_TIME_NONE;
};
