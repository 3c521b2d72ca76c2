#include "bmworks/BmSubtitle.h"

#include "bmworks/BmAudio.h"
#include "bmworks/BmClock.h"
#include "bmworks/BmFeed.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// The texts handed over, between the G-sensor thread and the engine's.
std::mutex mSubtitleMutex;

constexpr const char* kPlaceholder = "EXTD/0/0.000000/0.000000/0/00/00/00,";
// The records of a second before the first text comes, as many as each text
// holds (one every 25 ms), so that a reader stepping through them finds every
// second alike.
constexpr int kPlaceholderRecords = 40;

constexpr uint64_t kUsecPerSec = 1000000;
// While a text is awaited the entry task looks for it this often.
constexpr uint64_t kAwaitPollUsec = 10000;
// Texts an engine that takes none keeps, as many seconds as the buffer holds.
constexpr int kKeptTextSeconds = static_cast<int>(kPreRecordWindowUsec / kUsecPerSec);

gboolean gSubtitleReadGpsTask(gpointer data)
{
    auto* subtitle = static_cast<BmSubtitle*>(data);
    subtitle->mSubtitleReadGpsTaskId = 0;
    subtitle->MakeEntries(BmClock::Inst()->Usec());
    subtitle->ArmEntryTask();
    return G_SOURCE_REMOVE;
}

} // namespace

BmSubtitle::BmSubtitle()
{
    for (int i = 0; i < kPlaceholderRecords; i++)
        mText += kPlaceholder;
}

BmSubtitle* BmSubtitle::Inst()
{
    static BmSubtitle* subtitle = new BmSubtitle(); // kept for the program's life
    return subtitle;
}

void BmSubtitle::SetText(std::string text, uint64_t second)
{
    int s = static_cast<int>(second);
    std::lock_guard<std::mutex> lock(mSubtitleMutex);
    mTexts[s] = std::move(text);
    mNewestTextSec = std::max(mNewestTextSec, s);
    mTexts.erase(mTexts.begin(), mTexts.lower_bound(s - kKeptTextSeconds));
}

void BmSubtitle::Start()
{
    if (mStarted)
        return;
    gStartSubtitleTask();
    mStarted = true;
}

void BmSubtitle::Stop()
{
    if (!mStarted)
        return;
    gStopSubtitleTask();
    mStarted = false;
}

int BmSubtitle::ReadStreamOld(uint64_t& position, AudioBuffer& out, int waitMs)
{
    return BmReadOld(mSubtitleBuffer, position, out, waitMs);
}

std::string BmSubtitle::MakeGpsString(int second)
{
    int s = second;
    int n = second + 1;
    std::string text;
    {
        char head[64];
        snprintf(head, sizeof(head), "%d:%02d:%02d:", s / 3600, (s / 60) % 60, s % 60);
        text = head;
    }
    char tail[96];
    snprintf(tail, sizeof(tail), " %02d:%02d:%02d\r\n%d:%02d:%02d:\r\n", s / 3600, (s / 60) % 60, s % 60, n / 3600,
             (n / 60) % 60, n % 60);
    return text + mText + tail;
}

// A second's text may come just before the second is over (the G-sensor
// hands over a second's records with its last round) or after it, and the
// entry is made as soon as it has come. Where the texts stop coming (no G-sensor, or one
// held up), the last whole second repeats the text before it, at once, or
// once its own is no longer awaited.
void BmSubtitle::MakeEntries(uint64_t nowUsec)
{
    int current = static_cast<int>(nowUsec / kUsecPerSec);
    int last = current - 1;
    std::lock_guard<std::mutex> lock(mSubtitleMutex);
    int first = mLastSec < 0 ? last : mLastSec + 1;
    for (auto it = mTexts.begin(); it != mTexts.end() && it->first <= current; it = mTexts.erase(it)) {
        if (it->first < first)
            continue;
        mText = std::move(it->second);
        AddEntry(it->first);
    }
    bool awaited = last > mLastSec && Awaited(last, nowUsec);
    if (last > mLastSec && !awaited)
        AddEntry(last);
    mNextEntryUsec = awaited ? nowUsec + kAwaitPollUsec : 0;
}

// A text is awaited while the texts come second by second.
bool BmSubtitle::Awaited(int second, uint64_t nowUsec) const
{
    return mNewestTextSec >= second - 1 && nowUsec < static_cast<uint64_t>(second + 1) * kUsecPerSec + kTextWaitUsec;
}

// An entry stands for its second, and is stamped with the second's start.
void BmSubtitle::AddEntry(int second)
{
    std::string entry = MakeGpsString(second);
    AudioBuffer line;
    line.length = static_cast<int>(entry.size()) + 1;
    line.buffer = static_cast<char*>(g_try_malloc(static_cast<gsize>(line.length)));
    BmAssert(line.buffer != nullptr, "subtitleBuffer.buffer != NULL");
    memcpy(line.buffer, entry.c_str(), static_cast<size_t>(line.length));
    line.pts = static_cast<uint64_t>(second) * kUsecPerSec;
    mSubtitleBuffer.Add(line, line.pts);
    mLastSec = second;
}

uint64_t BmSubtitle::PositionBefore(GstClockTime time) const
{
    return mSubtitleBuffer.mAudioBufferList.FindNewestFirst(
        [time](const BmSubtitleBuffer::EncodedAudioBuffer& e) { return EntryEndNsec(e.item) <= time; });
}

GstClockTime BmSubtitle::EntryEndNsec(const AudioBuffer& entry)
{
    int h = 0, m = 0, s = 0;
    if (entry.buffer == nullptr || sscanf(entry.buffer, "%d:%d:%d:", &h, &m, &s) != 3)
        return 0;
    return static_cast<GstClockTime>(h * 3600 + m * 60 + s + 1) * GST_SECOND;
}

void BmSubtitle::gStartSubtitleTask()
{
    ArmEntryTask();
    mBufferUpkeep.Start(100, [this] { mSubtitleBuffer.DeleteOld(); }, [this] { mSubtitleBuffer.Report("Subtitle"); });
}

void BmSubtitle::ArmEntryTask()
{
    // Each entry is made as soon as it is due: the recordings' muxer waits
    // for the subtitle track to reach a GOP's end before it takes that GOP,
    // so a late entry holds the whole recording back.
    if (mSubtitleReadGpsTaskId != 0)
        return;
    uint64_t now = BmClock::Inst()->Usec();
    uint64_t due = mNextEntryUsec > now ? mNextEntryUsec : (now / kUsecPerSec + 1) * kUsecPerSec + 1000;
    mSubtitleReadGpsTaskId = g_timeout_add(static_cast<guint>((due - now + 999) / 1000), gSubtitleReadGpsTask, this);
}

void BmSubtitle::gStopSubtitleTask()
{
    mBufferUpkeep.Stop();
}
