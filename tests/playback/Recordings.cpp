/*
 * Makes and shares the recordings the playback tests play, plus damaged copies of them. Recording
 * takes an exclusive lock on a file in the media folder and makes a recording only when the wanted
 * file is not readable yet. It renders road-scene frames into an ffmpeg pipe, together with a
 * generated tone and a subtitle file, and writes to a .part name that is renamed into place only
 * once ffmpeg succeeds. The copy makers read a whole file into memory and write a changed copy
 * beside it, named with the process id so parallel test processes keep apart. Durations and PNG
 * pictures come from ffprobe and ffmpeg run through Shell.
 */
#include "Recordings.h"

#include "tests/bmworks/EngineRun.h"
#include "host/soc/RoadScene.h"
#include "mpp_comm/mpp_comm_vo.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;

std::string Folder()
{
    const char* binary = std::getenv("DASHREC_BINARY_DIR");
    std::string folder = std::string(binary != nullptr ? binary : "/tmp") + "/tests/playback/media";
    Shell("mkdir -p '" + folder + "'");
    return folder;
}

// Writes one cue per second, each lasting one second; for s = 9 the cue runs from 00:00:09,000 to
// 00:00:10,000 and carries "9km/h".
std::string WriteSubtitles(const std::string& folder, int seconds)
{
    std::string path = folder + "/subtitles.srt";
    std::ofstream out(path, std::ios::trunc);
    for (int s = 0; s < seconds; s++)
        out << s + 1 << "\n00:00:" << (s < 10 ? "0" : "") << s << ",000 --> 00:00:" << (s + 1 < 10 ? "0" : "")
            << s + 1 << ",000\nN 37.56 E 126.97 " << s << "km/h\n\n";
    return path;
}

bool Make(const std::string& codec, int seconds, const std::string& path)
{
    std::string folder = Folder();
    std::string srt = WriteSubtitles(folder, seconds);
    std::string partial = path + ".part";
    // keyint=10 at 10 frames a second gives a key unit every second, which the seek tests count
    // on; repeat-headers puts parameter sets before each key unit, and bframes=0 keeps decode
    // order the same as display order.
    std::string video = codec == "hevc" ? "-c:v libx265 -x265-params keyint=10:bframes=0:repeat-headers=1:log-level=error"
                                        : "-c:v libx264 -x264-params keyint=10:bframes=0:repeat-headers=1";
    char size[32];
    snprintf(size, sizeof(size), "%dx%d", kWidth, kHeight);
    // Input 0 is raw NV21 read from standard input, input 1 a 440 Hz tone and input 2 the
    // subtitles; -t cuts all of them to the length, and the three -map options keep all three
    // tracks.
    std::string command = "ffmpeg -v error -y -f rawvideo -pix_fmt nv21 -s " + std::string(size) + " -r " +
                          std::to_string(kRecordingFps) + " -i - -f lavfi -i sine=f=440:r=8000 -i '" + srt +
                          "' -t " + std::to_string(seconds) + " -map 0 -map 1 -map 2 " + video +
                          " -preset ultrafast -c:a pcm_s16le -ac 1 -ar 8000 -c:s mov_text -f mov '" + partial + "'";
    FILE* ffmpeg = popen(command.c_str(), "w");
    if (ffmpeg == nullptr)
        return false;
    // NV21 is a full-size luma plane followed by a half-size interleaved VU plane: 640x360 gives
    // 230400 + 115200 = 345600 bytes a frame.
    std::vector<uint8_t> picture(kWidth * kHeight * 3 / 2);
    // Makes seconds * kRecordingFps frames, so 40 s gives 400 frames, and frame n is stamped n/10
    // s.
    for (int n = 0; n < seconds * kRecordingFps; n++) {
        soc::SceneShot shot;
        shot.timeSec = static_cast<double>(n) / kRecordingFps;
        shot.frameNumber = static_cast<uint32_t>(n);
        shot.label = "PLAY";
        soc::RenderRoadScene(picture.data(), picture.data() + kWidth * kHeight, kWidth, kHeight, shot);
        fwrite(picture.data(), 1, picture.size(), ffmpeg);
    }
    // The rename happens only after ffmpeg exits with success, so a failed run leaves just the
    // .part file and the next call makes the recording again.
    return pclose(ffmpeg) == 0 && rename(partial.c_str(), path.c_str()) == 0;
}

} // namespace

std::string Recording(const std::string& codec, int seconds)
{
    std::string folder = Folder();
    // For "hevc" and 40 the path is <folder>/hevc_40s.MP4.
    std::string path = folder + "/" + codec + "_" + std::to_string(seconds) + "s.MP4";
    // Test processes run side by side: one makes the file, the others wait.
    int lock = open((folder + "/lock").c_str(), O_CREAT | O_RDWR, 0644);
    // The lock is held across both the check and the make, so a process that waited finds the
    // finished file and does not make it a second time.
    flock(lock, LOCK_EX);
    // An empty path tells the caller that the recording could not be made.
    if (access(path.c_str(), R_OK) != 0 && !Make(codec, seconds, path))
        path.clear();
    flock(lock, LOCK_UN);
    close(lock);
    return path;
}

namespace {

std::vector<char> Contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The first size bytes as a copy beside the file, named for this process.
std::string CopyOf(const std::string& path, const std::string& what, const std::vector<char>& bytes, size_t size)
{
    std::string copy = path + "." + what + "." + std::to_string(getpid());
    std::ofstream(copy, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(size));
    return copy;
}

} // namespace

std::string HalfOf(const std::string& path)
{
    std::vector<char> bytes = Contents(path);
    return CopyOf(path, "half", bytes, bytes.size() / 2);
}

std::string IndexZeroedIn(const std::string& path)
{
    std::vector<char> bytes = Contents(path);
    const std::string type = "moov";
    // Takes the last place where the four type letters appear; the four bytes before them are the
    // box's size field, and the check keeps index - 4 inside the buffer.
    auto index = std::find_end(bytes.begin(), bytes.end(), type.begin(), type.end());
    if (index - bytes.begin() >= 4)
        std::fill(index - 4, bytes.end(), 0); // from its size field on
    return CopyOf(path, "zeroed-index", bytes, bytes.size());
}

std::string Zeros(size_t bytes)
{
    // The process id in the name keeps parallel processes from writing the same file.
    std::string path = Folder() + "/zeros." + std::to_string(getpid()) + ".MP4";
    std::vector<char> zeros(bytes, 0);
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(zeros.data(), zeros.size());
    return path;
}

std::string ClaimingSize(const std::string& path, int width, int height)
{
    std::vector<char> bytes = Contents(path);
    const std::string stsd = "stsd";
    // Behind the description box's type: version and flags, the entry count,
    // then the first entry, whose width and height follow 24 bytes of its own.
    const size_t entryAt = 12, typeAt = 4, widthAt = 32;
    // The loop stops once fewer than entryAt + widthAt + 4 = 48 bytes remain after a match, so
    // every write below stays inside the buffer; each match whose entry type is a video one has
    // its size rewritten.
    for (auto at = std::search(bytes.begin(), bytes.end(), stsd.begin(), stsd.end());
         bytes.end() - at >= static_cast<long>(entryAt + widthAt + 4);
         at = std::search(at + 1, bytes.end(), stsd.begin(), stsd.end())) {
        auto entry = at + entryAt;
        std::string type(entry + typeAt, entry + typeAt + 4);
        if (type != "hvc1" && type != "hev1" && type != "avc1")
            continue;
        const int sizes[] = {width, height};
        for (int i = 0; i < 2; i++) {
            // Width and height are 16-bit big-endian fields, so 3840 is written as 0x0F then 0x00,
            // and larger values keep only their low 16 bits.
            entry[widthAt + 2 * i] = static_cast<char>(sizes[i] >> 8);
            entry[widthAt + 2 * i + 1] = static_cast<char>(sizes[i]);
        }
    }
    return CopyOf(path, "claiming-" + std::to_string(width) + "x" + std::to_string(height), bytes, bytes.size());
}

std::string WithoutVideo(const std::string& path)
{
    std::string copy = path + ".no-video." + std::to_string(getpid());
    // -map 0 followed by -map -0:v keeps every track except the video ones, copied without
    // re-encoding.
    Shell("ffmpeg -v error -y -i '" + path + "' -map 0 -map -0:v -c copy -f mov '" + copy + "'");
    return copy;
}

int ProbeDurationMsec(const std::string& path)
{
    std::string out = Shell("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'");
    // ffprobe prints seconds, so "40.000000" becomes 40000; adding 0.5 rounds to the nearest ms,
    // and output that is not a number gives 0.
    return static_cast<int>(std::atof(out.c_str()) * 1000 + 0.5);
}

bool SaveNv21Png(const unsigned char* y, const unsigned char* vu, int width, int height, const std::string& png)
{
    std::string raw = png + ".nv21";
    {
        std::ofstream out(raw, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(y), static_cast<std::streamsize>(width) * height);
        out.write(reinterpret_cast<const char*>(vu), static_cast<std::streamsize>(width) * height / 2);
    }
    std::string command = "ffmpeg -v error -y -f rawvideo -pix_fmt nv21 -s " + std::to_string(width) + "x" +
                          std::to_string(height) + " -i '" + raw + "' -frames:v 1 '" + png + "' && echo ok";
    // "ok" appears only when ffmpeg exits with success, because of the && echo; the raw file is
    // removed either way.
    bool ok = Shell(command).find("ok") != std::string::npos;
    unlink(raw.c_str());
    return ok;
}

// The panel and its main channel, as the live view's front display leaves them.
bool PanelReady()
{
    // The static lambda runs the setup once per process: a failure is remembered, and every later
    // call returns false without trying again.
    static bool ready = [] {
        VO_DEV_CFG_S device = {320, 480};
        VO_CHN_CFG_S channel = {0, 0, 320, 480, 0};
        return mpp_comm_vo_dev_create(VO_TYPE_LCD, &device) == 0 &&
               mpp_comm_vo_chn_layer_create(0, &channel, 0, 0, 255) == 0 && mpp_comm_vo_chn_layer_visible(0, 0, 1) == 0;
    }();
    return ready;
}
