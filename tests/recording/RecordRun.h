#pragma once
// Helpers of the recording tests: an engine in replay mode with both cameras
// at 720p30, pre-allocated files handed out by a file-name callback, and the
// recordings read back with ffprobe.

#include "EngineRun.h"

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct BmErrorReport {
    CameraPosition camera;
    RecordType type;
    BmError code;
    std::string message;
};

// A file the engine said nothing will be written to.
struct BmUnusedName {
    CameraPosition camera;
    RecordType type;
    std::string path;
};

// Starts the engine once per process: replay encoding, HD on both cameras,
// events of eventSec with preSec before the trigger.
BmWorks* RecordingEngine(int eventSec, int preSec);

// Pre-allocates path with the given size (fallocate).
void Preallocate(const std::string& path, long long bytes);

// The file-name callback's state: each new file of a camera and type is the
// next of "<dir>/<Camera>_<Type>_<n>.mp4", pre-allocated to the engine's file size.
struct Files {
    static void Use(const std::string& dir);
    static std::vector<std::string> Named(CameraPosition camera, RecordType type);
    static std::vector<BmErrorReport> Errors();
    static std::vector<BmUnusedName> Unused();
    // How many names the camera's type has asked for, handed out or not.
    static size_t Asked(CameraPosition camera, RecordType type);
    // Files from now on are made this large instead (0: the engine's size).
    static void SizeOverride(long long bytes);
    // Every name from now on is this path.
    static void NameOverride(const std::string& path);
    // The next name is handed out this long after it was asked for, as the
    // program's naming takes on a slow card.
    static void DelayNextName(std::chrono::milliseconds delay);
    // The camera's names are handed out only once released: a sync of a
    // card that does not answer.
    static void HoldNames(CameraPosition camera, bool hold);
};

// The time stamp (ns) of the last video unit the type has fed.
GstClockTime LastFed(BmMux& mux, RecordType type);

// Waits until the type has fed video up to this long after from: recordings
// are measured in what they hold, not in the wall time a loaded machine
// stretches.
bool Fed(BmMux& mux, RecordType type, GstClockTime from, double seconds);

// Waits until the type has ended on both cameras and its files are closed:
// the pipelines are gone. False, and a fault reported, when that took longer
// than a hang would.
bool Idle(RecordType type);

long long FileSize(const std::string& path);

// One ffprobe value per line of a stream or format entry.
std::string Probe(const std::string& path, const std::string& selectAndEntries);
// What one run of ffprobe, which is slow to start, reads of a file's
// streams ("v:0": the first video stream) and their packets.
class ProbedFile {
public:
    explicit ProbedFile(const std::string& path);
    // The named entries of a stream, one value a line, those it has: its
    // codec, size, rates, start and duration.
    std::string Entries(const char* stream, const std::vector<std::string>& names) const;
    double DurationSec(const char* stream) const;
    double StartSec(const char* stream) const;
    // The presentation times (s) of a stream's packets, in order of time.
    std::vector<double> PacketSeconds(const char* stream) const;
    // The durations (s) of a stream's packets, in file order; NaN where
    // FFmpeg reads none.
    std::vector<double> PacketDurations(const char* stream) const;

private:
    struct Stream {
        std::map<std::string, std::string> entries;
        std::vector<std::string> packetTimes;
        std::vector<std::string> packetDurations;
    };
    const Stream& Find(const char* stream) const;
    std::map<std::string, Stream> mStreams;
};

// As ProbedFile says, each a run of ffprobe of its own.
double DurationSec(const std::string& path, const char* stream);
double StartSec(const std::string& path, const char* stream);
std::vector<double> PacketSeconds(const std::string& path, const char* stream);
std::vector<double> PacketDurations(const std::string& path, const char* stream);

// The decoded text of every subtitle entry.
std::string SubtitleText(const std::string& path);

// One cue of a subtitle track as ffmpeg writes it out (SubRip): the time it
// covers in the file, its text, and the engine second the text ends with.
struct SubtitlePiece {
    long startMs;
    long endMs;
    std::string text;
    int second;
};

// The cues of a SubRip text (SubtitleText) that carry data records.
std::vector<SubtitlePiece> SubtitlePieces(const std::string& srt);
