/*
 * Backs the recording tests: one engine per process records on both cameras, and its file-name,
 * error and unused-name callbacks write into mutex-guarded globals that the Files statics read and
 * tune. NextFile is the hub: it counts each request, blocks while its camera's names are held,
 * then builds and pre-allocates the next path unless a name override is set. Waits on the feed and
 * on the pipelines run their checks through OnEngine. Finished files are read back with ffprobe
 * and ffmpeg, and ProbedFile parses one ffprobe run into per-stream entries and packet lists.
 */
#include "RecordRun.h"

#include <algorithm>

#include "bmworks/BmAudio.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <sstream>
#include <thread>

namespace {

// Guards every global below except gNextNameDelayMs, which is atomic and read outside it.
std::mutex gMutex;
std::string gDir;
// Each vector holds a camera and type's paths in the order handed out, so its size is the index n
// of the next name.
std::map<std::pair<int, int>, std::vector<std::string>> gNamed;
std::vector<BmErrorReport> gErrors;
std::vector<BmUnusedName> gUnused;
// Counted before the hold wait, so for a held camera Asked can exceed the size of Named.
std::map<std::pair<int, int>, size_t> gAsked;
long long gSizeOverride = 0;
std::string gNameOverride;
// The engine copies a name only after the callback returned, and both
// cameras ask at once: every name handed out keeps its own storage.
std::deque<std::string> gHandedOut;
// One-shot: NextFile exchanges it for 0, so only the next request of whichever camera asks first
// sleeps.
std::atomic<long long> gNextNameDelayMs{0};
bool gNamesHeld[MaxCam] = {};
std::condition_variable gNamesReleased;

char* NextFile(CameraPosition camera, RecordType type)
{
    // Sleeps before taking the lock, so a delayed name stalls neither the other camera nor the
    // Files setters.
    std::this_thread::sleep_for(std::chrono::milliseconds(gNextNameDelayMs.exchange(0)));
    std::unique_lock<std::mutex> lock(gMutex);
    gAsked[{camera, type}]++;
    // The wait releases gMutex while blocked, which lets HoldNames take it, clear the flag and
    // notify.
    gNamesReleased.wait(lock, [camera] { return !gNamesHeld[camera]; });
    std::vector<std::string>& named = gNamed[{camera, type}];
    // With an override, the same path is handed out every time and nothing is pre-allocated.
    std::string path = gNameOverride;
    if (path.empty()) {
        // With two names already handed out, the third is "<dir>/<camera name>_<type name>_2.mp4".
        path = gDir + "/" + BmWorks::CameraPositionName[camera] + "_" + BmWorks::RecordTypeName[type] + "_" +
               std::to_string(named.size()) + ".mp4";
        BmMux& mux = BmWorks::Inst()->bmMux[camera];
        // Normal takes the mux's record file size; every other type takes its event record file
        // size.
        long long size = type == Normal ? mux.GetRecordFileSize() : mux.GetEventRecordFileSize();
        Preallocate(path, gSizeOverride ? gSizeOverride : size);
    }
    named.push_back(path);
    gHandedOut.push_back(path);
    // A deque's push_back never moves existing elements, so every pointer returned earlier still
    // points at its string.
    return const_cast<char*>(gHandedOut.back().c_str());
}

void OnError(CameraPosition camera, RecordType type, BmError code, std::string message)
{
    std::lock_guard<std::mutex> lock(gMutex);
    gErrors.push_back(BmErrorReport{camera, type, code, message});
}

void OnUnused(CameraPosition camera, RecordType type, const char* path)
{
    std::lock_guard<std::mutex> lock(gMutex);
    gUnused.push_back(BmUnusedName{camera, type, path});
}

} // namespace

BmWorks* RecordingEngine(int eventSec, int preSec)
{
    // A function-local static is initialized once, so later calls return the same engine and
    // ignore their eventSec and preSec.
    static BmWorks* works = [&] {
        UseReplayEncoding();
        BmWorks* w = Engine();
        w->SetEventTimeSec(eventSec, preSec);
        w->SetNewFileNameCallback(NextFile);
        w->SetErrorCallback(OnError);
        w->SetUnusedFileNameCallback(OnUnused);
        for (CameraPosition camera : {Front, Rear}) {
            w->SetCongigBeforeStart(camera, HD);
            w->Start(camera);
        }
        OnEngine([w] {
            for (BmMux& mux : w->bmMux)
                mux.mVideo.RunVideoEnc();
        });
        // Waits until each camera buffers more than preSec + 1 seconds of video, e.g. over 4 s for
        // preSec 3, so an event's pre-trigger span is filled; WaitFor's result is not checked
        // here.
        for (BmMux& mux : w->bmMux)
            WaitFor([&] { return mux.mVideo.mVideoBuffer.GetTotalTimeSec() > preSec + 1; }, testsupport::HangBound(180000));
        // The audio capture starts on its own time: an event reaches back into it too.
        WaitFor([&] {
            auto span = BmAudio::Inst()->mAudioBuffer.mAudioBufferList.Span();
            return span.second - span.first > static_cast<uint64_t>(preSec + 1) * 1000000;
        }, 60000);
        return w;
    }();
    return works;
}

GstClockTime LastFed(BmMux& mux, RecordType type)
{
    GstClockTime last = 0;
    // Read on the engine's thread; last stays 0 if the callback never sets it.
    OnEngine([&] { last = mux.LastFedPts(type); });
    return last;
}

bool Fed(BmMux& mux, RecordType type, GstClockTime from, double seconds)
{
    // The target is in nanoseconds: from 2 s and seconds 8 wait until the last fed stamp reaches
    // 10e9.
    bool fed = WaitFor(
        [&] { return LastFed(mux, type) >= from + static_cast<GstClockTime>(seconds * GST_SECOND); }, 120000);
    EXPECT_TRUE(fed) << testsupport::kFault << "the feed never reached " << seconds << " s past " << from / 1e9
                     << " s";
    return fed;
}

bool Idle(RecordType type)
{
    // Idle needs both checks on every mux: not recording that type and its pipeline pointer null,
    // read on the engine's thread at each poll.
    bool idle = WaitFor([type] {
        bool gone = true;
        OnEngine([&] {
            for (BmMux& mux : BmWorks::Inst()->bmMux)
                gone = gone && !mux.IsRunRecord(type) && mux.pGstPipeline[type] == nullptr;
        });
        return gone;
    }, 120000);
    EXPECT_TRUE(idle) << testsupport::kFault << BmWorks::RecordTypeName[type] << " never ended";
    return idle;
}

void Preallocate(const std::string& path, long long bytes)
{
    // O_TRUNC empties an existing file first; if open fails the path is still handed out, with no
    // file made.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return;
    // Falls back to ftruncate when posix_fallocate fails; perror prints only when both fail.
    if (posix_fallocate(fd, 0, bytes) != 0 && ftruncate(fd, bytes) != 0)
        perror("Preallocate");
    close(fd);
}

void Files::Use(const std::string& dir)
{
    // mkdir's result is ignored, so a directory that already exists is fine.
    mkdir(dir.c_str(), 0755);
    std::lock_guard<std::mutex> lock(gMutex);
    gDir = dir;
}

std::vector<std::string> Files::Named(CameraPosition camera, RecordType type)
{
    std::lock_guard<std::mutex> lock(gMutex);
    return gNamed[{camera, type}];
}

std::vector<BmErrorReport> Files::Errors()
{
    std::lock_guard<std::mutex> lock(gMutex);
    return gErrors;
}

std::vector<BmUnusedName> Files::Unused()
{
    std::lock_guard<std::mutex> lock(gMutex);
    return gUnused;
}

size_t Files::Asked(CameraPosition camera, RecordType type)
{
    std::lock_guard<std::mutex> lock(gMutex);
    return gAsked[{camera, type}];
}

void Files::SizeOverride(long long bytes)
{
    std::lock_guard<std::mutex> lock(gMutex);
    gSizeOverride = bytes;
}

void Files::NameOverride(const std::string& path)
{
    std::lock_guard<std::mutex> lock(gMutex);
    gNameOverride = path;
}

void Files::DelayNextName(std::chrono::milliseconds delay)
{
    gNextNameDelayMs = delay.count();
}

void Files::HoldNames(CameraPosition camera, bool hold)
{
    std::lock_guard<std::mutex> lock(gMutex);
    gNamesHeld[camera] = hold;
    // Wakes every waiting NextFile; each rechecks only its own camera's flag.
    gNamesReleased.notify_all();
}

long long FileSize(const std::string& path)
{
    struct stat st;
    // -1 when stat fails, such as for a missing file.
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

std::string Probe(const std::string& path, const std::string& selectAndEntries)
{
    // nw=1:nk=1 drops section wrappers and keys, leaving bare values one per line; stderr is
    // merged into the returned text.
    return Shell("ffprobe -v error " + selectAndEntries + " -of default=nw=1:nk=1 " + path + " 2>&1");
}

namespace {

// "packet|stream_index=0|pts_time=1.0" -> its section and its entries.
std::pair<std::string, std::map<std::string, std::string>> CompactLine(const std::string& line)
{
    // The first field is the section; fields without '=' are skipped, and a repeated key keeps its
    // last value.
    std::map<std::string, std::string> entries;
    std::istringstream fields(line);
    std::string section, field;
    std::getline(fields, section, '|');
    while (std::getline(fields, field, '|')) {
        size_t equals = field.find('=');
        if (equals != std::string::npos)
            entries[field.substr(0, equals)] = field.substr(equals + 1);
    }
    return {section, entries};
}

} // namespace

ProbedFile::ProbedFile(const std::string& path)
{
    // stderr is discarded so that only compact lines reach the parser.
    std::istringstream lines(Shell("ffprobe -v error -show_entries stream=index,codec_type,codec_name,width,height,"
                                   "r_frame_rate,avg_frame_rate,sample_rate,channels,start_time,duration:"
                                   "packet=stream_index,pts_time,duration_time -of compact " +
                                   path + " 2>/dev/null"));
    std::vector<std::map<std::string, std::string>> packets;
    std::map<std::string, std::string> specifierOf; // stream index -> "v:0"
    std::map<char, int> countOf;
    for (std::string line; std::getline(lines, line);) {
        auto [section, entries] = CompactLine(line);
        if (section == "packet") {
            packets.push_back(entries);
        } else if (section == "stream" && !entries["codec_type"].empty()) {
            char kind = entries["codec_type"][0];
            std::string specifier = std::string(1, kind) + ":" + std::to_string(countOf[kind]++);
            specifierOf[entries["index"]] = specifier;
            mStreams[specifier].entries = entries;
        }
    }
    // Packets are attached only after every line is read, so the specifier map is complete
    // whatever order the sections came in.
    for (auto& packet : packets) {
        auto specifier = specifierOf.find(packet["stream_index"]);
        if (specifier == specifierOf.end())
            continue;
        Stream& stream = mStreams[specifier->second];
        stream.packetTimes.push_back(packet["pts_time"]);
        stream.packetDurations.push_back(packet["duration_time"]);
    }
}

const ProbedFile::Stream& ProbedFile::Find(const char* stream) const
{
    // An unknown specifier gets a shared empty Stream, so the getters return empty text, 0 or
    // empty vectors.
    static const Stream none;
    auto found = mStreams.find(stream);
    return found == mStreams.end() ? none : found->second;
}

std::string ProbedFile::Entries(const char* stream, const std::vector<std::string>& names) const
{
    const Stream& probed = Find(stream);
    std::string values;
    for (const std::string& name : names) {
        auto value = probed.entries.find(name);
        if (value != probed.entries.end())
            values += value->second + "\n";
    }
    return values;
}

double ProbedFile::DurationSec(const char* stream) const
{
    // atof reads the value before its trailing newline; a missing entry gives "" and so 0, as does
    // "N/A".
    return std::atof(Entries(stream, {"duration"}).c_str());
}

double ProbedFile::StartSec(const char* stream) const
{
    return std::atof(Entries(stream, {"start_time"}).c_str());
}

std::vector<double> ProbedFile::PacketSeconds(const char* stream) const
{
    std::vector<double> seconds;
    for (const std::string& time : Find(stream).packetTimes) {
        char* end = nullptr;
        double t = std::strtod(time.c_str(), &end);
        // Stops at the first time that is not a number, such as "N/A", dropping it and every later
        // packet; sorting then gives time order, not file order.
        if (end == time.c_str())
            break;
        seconds.push_back(t);
    }
    std::sort(seconds.begin(), seconds.end());
    return seconds;
}

std::vector<double> ProbedFile::PacketDurations(const char* stream) const
{
    std::vector<double> durations;
    for (const std::string& duration : Find(stream).packetDurations)
        durations.push_back(duration == "N/A" ? std::nan("") : std::atof(duration.c_str()));
    return durations;
}

double DurationSec(const std::string& path, const char* stream)
{
    // Each free function builds its own ProbedFile, so every call is a separate ffprobe run.
    return ProbedFile(path).DurationSec(stream);
}

double StartSec(const std::string& path, const char* stream)
{
    return ProbedFile(path).StartSec(stream);
}

std::vector<double> PacketSeconds(const std::string& path, const char* stream)
{
    return ProbedFile(path).PacketSeconds(stream);
}

std::vector<double> PacketDurations(const std::string& path, const char* stream)
{
    return ProbedFile(path).PacketDurations(stream);
}

std::string SubtitleText(const std::string& path)
{
    // Maps the first subtitle stream and writes it as SubRip to stdout, with errors merged into
    // the text.
    return Shell("ffmpeg -v error -i " + path + " -map 0:s:0 -f srt - 2>&1");
}

std::vector<SubtitlePiece> SubtitlePieces(const std::string& srt)
{
    std::vector<SubtitlePiece> pieces;
    long startMs = 0;
    long endMs = 0;
    for (size_t at = 0, end = 0; at < srt.size(); at = end + 1) {
        // A last line without '\n' ends at the text's size, and at = end + 1 then ends the loop.
        end = std::min(srt.find('\n', at), srt.size());
        std::string line = srt.substr(at, end - at);
        int h[2], m[2], s[2], ms[2];
        // A timing line sets the span for the text lines after it and yields no piece itself.
        if (sscanf(line.c_str(), "%d:%d:%d,%d --> %d:%d:%d,%d", &h[0], &m[0], &s[0], &ms[0], &h[1], &m[1], &s[1],
                   &ms[1]) == 8) {
            // "00:01:02,500" gives (0*60 + 1)*60 + 2 = 62 s, so 62500 ms.
            startMs = ((h[0] * 60L + m[0]) * 60 + s[0]) * 1000 + ms[0];
            endMs = ((h[1] * 60L + m[1]) * 60 + s[1]) * 1000 + ms[1];
            continue;
        }
        size_t extd = line.find("EXTD");
        size_t blank = line.rfind(' ');
        // A piece needs "EXTD" with a space after it, and a clock after the last space: "...
        // 12:00:05" gives second 43205.
        if (extd != std::string::npos && blank != std::string::npos && blank > extd &&
            sscanf(line.c_str() + blank + 1, "%d:%d:%d", &h[0], &m[0], &s[0]) == 3)
            pieces.push_back({startMs, endMs, line, (h[0] * 60 + m[0]) * 60 + s[0]});
    }
    return pieces;
}
