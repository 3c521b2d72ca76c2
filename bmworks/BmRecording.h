#pragma once
// What the engine keeps of one recording pipeline besides its elements:
// made with the pipeline, gone with it. Each group of fields says which
// thread owns it; what crosses threads is atomic or behind a lock.

#include "bmworks/BmAudioBuffer.h"
#include "bmworks/BmHeldSound.h"
#include "bmworks/BmTakeWatch.h"
#include "bmworks/BmTextCut.h"
#include "bmworks/BmTypes.h"

#include <gst/gst.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class BmMux;

class BmVideoBuffer;

// What a recording that waits to begin will read keeps in the pre-record
// buffers, its camera's pictures and the sound and text, from its first
// unit on (the sound and text a little before: they are stored ahead of the
// pictures encoded meanwhile), as long as the hold lives, reachUsec past
// the buffers' window at most, so that a wait that never ends holds a
// bounded amount. Made on the engine thread, let go wherever its recording
// goes (a pipeline goes down on a thread of its own): the buffers' locks
// guard it.
class BmPreRecordHold {
public:
    BmPreRecordHold(BmVideoBuffer& video, uint64_t fromUsec, uint64_t reachUsec);
    ~BmPreRecordHold();
    BmPreRecordHold(const BmPreRecordHold&) = delete;
    BmPreRecordHold& operator=(const BmPreRecordHold&) = delete;

private:
    BmVideoBuffer& mVideo;
    const uint64_t mFromUsec;
    const uint64_t mReachUsec;
};

// A recording asked for: when (µs of the engine clock), and the read position
// in the pre-record buffers it begins from, the key unit it would begin with
// then; when it was asked to end while it waited to begin (0: it was not),
// and what it holds of the buffers meanwhile.
struct BmStartPoint {
    uint64_t askedUsec;
    uint64_t position;
    uint64_t pausedUsec = 0;
    std::shared_ptr<BmPreRecordHold> hold;
};

class BmRecording : public std::enable_shared_from_this<BmRecording> {
public:
    BmRecording(BmMux* mux, RecordType type, uint64_t runRecordUsec);

    // The end of a GOP fed: its last picture and the key unit after it.
    struct GopEnd {
        GstClockTime last;
        GstClockTime key;
    };

    // Set when made, read on every thread: whose recording it is, and when
    // it was asked for (µs of the engine clock).
    BmMux* const pBmMux;
    const RecordType mRecordType;
    const uint64_t mRunRecordUsec;
    // Its number among the engine's recordings (BmNaming).
    const uint64_t mNumber;

    // Where splitmuxsink names a file: how many files the program was asked
    // to name for it, whatever it answered.
    std::atomic<unsigned> mFilesAsked{0};

    // Set on the pipeline's streaming threads (need-data, enough-data), read
    // on the engine thread: whether each appsrc wants data.
    std::atomic<bool> mVideoWanted{false};
    std::atomic<bool> mAudioWanted{false};
    std::atomic<bool> mSubtitleWanted{false};

    // Written on the engine thread, read where the file is named: the time
    // stamp (ns) of the key unit the file begins with.
    std::atomic<GstClockTime> mFirstFedPts{0};
    // Written where splitmuxsink names a file, read on the engine thread:
    // the time stamp (ns) of the key unit the file being written begins with.
    std::atomic<GstClockTime> mFileBeginPts{0};

    // Engine thread: the video fed. The newest unit is held back until the
    // next shows how long it lasts.
    struct HeldUnit {
        Nal nal;
        GstClockTime pts = GST_CLOCK_TIME_NONE;
    };
    HeldUnit mHeldUnit;
    GstClockTime mLastFedPts = 0;
    GstClockTime mLastFedEnd = 0;
    // The last unit pushed to the appsrc: the one before the held unit.
    GstClockTime mLastPushedPts = 0;
    // How long before the newest unit the one before it came.
    GstClockTime mLastInterval = 0;
    GstClockTime mLastKeyFedPts = 0;
    // How long the last whole GOP fed lasted (ns).
    GstClockTime mLastGopNs = 0;
    // A pause asked while the recording still waits for its first key unit,
    // and the first start asked while this pipeline is being torn down.
    bool mPausePending = false;
    std::optional<BmStartPoint> mStartPending;
    // Engine thread: where the file ends at the latest (µs of the engine
    // clock), its end asked while its start waited; 0: its length only.
    uint64_t mPausedUsec = 0;
    // Engine thread: what it holds of the pre-record buffers, having waited
    // to begin, until it goes.
    std::shared_ptr<BmPreRecordHold> mStartHold;
    // Where the file ends once it is ending (ns): its last picture's end.
    GstClockTime mFileEnd = GST_CLOCK_TIME_NONE;
    // Until when (µs of the engine clock) an ending file's sound and text
    // are awaited up to its end.
    uint64_t mEndingUntilUsec = 0;

    // Engine thread: the sound read and not yet pushed, and the GOP ends it
    // is still to be cut at.
    BmHeldSound mHeldSound;
    std::deque<GopEnd> mSoundCuts;
    // Whether the sound pushed reaches past the last GOP end it was cut at.
    bool mSoundPastCut = true;
    bool mSoundEnded = false;

    // Engine thread: where the subtitle entries pushed end (ns), the last of
    // them, and the newest key unit fed when it went in.
    GstClockTime mSubtitlePushedTo = 0;
    AudioBuffer mLastEntry;
    GstClockTime mSubtitleCutAt = 0;
    bool mSubtitleEnded = false;
    // Told by the engine thread, carried out on the subtitle branch.
    BmTextCut mTextCut;

    // Engine thread (bus messages): whether the pipeline's stream has ended,
    // every file it named closed, and how many teardown periods that was
    // awaited, those of the program naming a file apart.
    bool mFileClosed = false;
    int mSetNullPeriods = 0;
    int mNamingPeriods = 0;
    // Set on the engine thread as the pipeline is asked down, read there and
    // where splitmuxsink names a file: the pipeline is stopped once, what
    // was posted for it before feeds it no more, and the program gives it no
    // file, whatever its threads still ask once a hung card answers.
    std::atomic<bool> mStopping{false};
    // Engine thread: an element failed and the program was told.
    bool mFailed = false;
    // Engine thread: its ended file, whole in memory, outlasted the bound of
    // a card that answers, and the program was told: it waits for the card.
    bool mHeldForCard = false;

    // Told by the muxer's thread, checked on the engine thread: whether the
    // muxer still takes the pictures fed. Every type but Normal is held in
    // memory whole.
    BmTakeWatch mTakeWatch{mRecordType != Normal};

    // The file the program named last, until its head goes to the file sink:
    // one the recording goes down before that is the program's to take
    // back, and then nothing more may go to it (a hung card's open or the
    // muxer's thread may still be on their way). Named where splitmuxsink
    // names the file, Writes as a buffer enters the file sink (false: drop
    // it), TakeUnwritten wherever the pipeline is asked down: the name given
    // and never written to, if any, taken once.
    void Named(const char* path);
    bool Writes();
    std::string TakeUnwritten();

    // Written on the engine thread, taken on the muxer's thread: the ends of
    // the GOPs fed (key unit time stamps, ns), oldest first. The header is
    // rewritten once the muxer has taken a picture that reaches one.
    void AddGopEnd(GstClockTime key);
    // True when a GOP fed ends at or before pts; forgets the ends up to it.
    bool TakeGopEnd(GstClockTime pts);

private:
    std::mutex mNamedMutex;
    std::string mUnwritten;
    bool mReturned = false;
    std::mutex mGopEndsMutex;
    std::deque<GstClockTime> mGopEnds;
};
