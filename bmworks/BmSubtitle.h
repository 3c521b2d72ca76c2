#pragma once
// The recordings' text track: one TMPlayer entry per engine-clock second
// carrying the data text of that second, which the G-sensor hands over, kept
// in a 30 s buffer that every recording reads.

#include "bmworks/BmAudioBuffer.h"
#include "bmworks/BmBufferUpkeep.h"

#include <gst/gst.h>
#include <map>
#include <string>

class BmSubtitle {
public:
    // How long past its second's end a text is awaited while the texts come
    // second by second: on a busy machine a second's text may come after the
    // second, and the entry then waits for it rather than repeat the one before.
    static constexpr uint64_t kTextWaitUsec = 500000;

    static BmSubtitle* Inst();
    // The program's is Inst(); a test may make its own.
    BmSubtitle();

    // From the G-sensor thread: the data text of the engine-clock second.
    void SetText(std::string text, uint64_t second);
    void Start();
    void Stop();
    int ReadStreamOld(uint64_t& position, AudioBuffer& out, int waitMs);
    std::string MakeGpsString(int second);
    void Add(std::string) {}
    // Makes the entries due at nowUsec of the engine clock, in second order:
    // each second whose text has come, and the last whole second, once its
    // text is no longer awaited, with the text before it.
    void MakeEntries(uint64_t nowUsec);
    // Runs MakeEntries once the next entry is due.
    void ArmEntryTask();
    // The read position after which the first entry reaching past time
    // comes (the engine thread's).
    uint64_t PositionBefore(GstClockTime time) const;
    // Where an entry's text ends (ns of the engine clock): the second after
    // the one it was made for.
    static GstClockTime EntryEndNsec(const AudioBuffer& entry);

    BmSubtitleBuffer mSubtitleBuffer;
    // The text of the newest entry, which a second without a text of its own repeats.
    std::string mText;
    int mLastSec = -1;
    guint mSubtitleReadGpsTaskId = 0;
    BmBufferUpkeep mBufferUpkeep;
    bool mStarted = false;
    GstElement* pGstPipeline = nullptr;
    GstElement* pGstSubtitlesink = nullptr;

private:
    void gStartSubtitleTask();
    void gStopSubtitleTask();
    void AddEntry(int second);
    bool Awaited(int second, uint64_t nowUsec) const;

    // Guarded by the subtitle mutex: the texts handed over and not yet
    // entered, by second, and the newest second a text came for.
    std::map<int, std::string> mTexts;
    int mNewestTextSec = -1;
    // When the entry task runs next (µs of the engine clock; 0: at the next second).
    uint64_t mNextEntryUsec = 0;
};
