/*
 * Helpers shared by the engine tests. Engine() creates and initialises the one engine the first
 * time any test asks for it. OnEngine hands a function to the engine's loop and blocks until it
 * has run. HeldBuffer stops a video buffer from ageing out its units, so Units can then read every
 * unit and WriteRawStream, Bitrate and Shell can check them. StartRunLayoutReplayed chooses
 * replayed encoding through the environment before it gets the engine, and PreallocateRecording
 * sizes a file from that engine's mux.
 */
#include "EngineRun.h"

#include "bmworks/BmClock.h"
#include "bmworks/BmPost.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>

BmWorks* Engine()
{
    // A function-local static is initialised once, even when several threads get here together, so
    // Init runs a single time per process.
    static BmWorks* works = [] {
        BmWorks* w = BmWorks::Inst();
        w->Init(nullptr);
        return w;
    }();
    return works;
}

void OnEngine(const std::function<void()>& f)
{
    // The record lives in this stack frame and holds f only by reference; the caller keeps both
    // alive by waiting on the future until the posted callback has set it.
    struct Call {
        const std::function<void()>& f;
        std::promise<void> done;
    } call{f, {}};
    std::future<void> finished = call.done.get_future();
    BmPost(
        [](gpointer data) -> gboolean {
            auto* c = static_cast<Call*>(data);
            c->f();
            c->done.set_value();
            // Returning G_SOURCE_REMOVE makes the loop run the posted function once.
            return G_SOURCE_REMOVE;
        },
        &call);
    finished.wait();
}

// As long past the window as any case may run.
constexpr uint64_t kHeldReachUsec = 3600ULL * 1000000;

HeldBuffer::HeldBuffer(BmVideoBuffer& buffer) : mBuffer(buffer), mFromUsec(BmClock::Inst()->Usec())
{
    // The hold starts at the moment of construction and reaches an hour past the window, so units
    // added from now on outlast any case.
    mBuffer.mVideoBufferList.Hold(mFromUsec, kHeldReachUsec);
}

HeldBuffer::~HeldBuffer()
{
    // LetGo is given the same start and reach as the matching Hold call.
    mBuffer.mVideoBufferList.LetGo(mFromUsec, kHeldReachUsec);
}

std::vector<BufferedUnit> Units(const BmVideoBuffer& buffer, uint64_t after)
{
    std::vector<BufferedUnit> units;
    uint64_t position = after;
    Nal nal;
    // GetOld moves position on to each unit's buffer time and fails once no newer unit is left, so
    // after = 0 reads the whole buffer.
    while (buffer.GetOld(position, nal) == 0)
        units.push_back(BufferedUnit{nal, position});
    return units;
}

std::string WriteRawStream(const std::vector<BufferedUnit>& units, const std::string& name)
{
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    // Units before the first key unit are skipped because a decoder cannot start on them; once a
    // key unit is seen, every later unit is written, key or not.
    bool started = false;
    for (const BufferedUnit& u : units) {
        started = started || u.nal.keyFrame == 1;
        if (started)
            out.write(u.nal.buffer, u.nal.length);
    }
    return name;
}

std::string Shell(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    // An empty result means either that popen failed or that the command printed nothing.
    if (pipe == nullptr)
        return output;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0)
        output.append(chunk, n);
    pclose(pipe);
    return output;
}

double Bitrate(const std::vector<BufferedUnit>& units)
{
    // n units span only n − 1 intervals, so the first unit's bytes are left out. For example,
    // three 1000-byte units at 0, 1 and 2 s give 2000 × 8 / 2 = 8000 bit/s.
    if (units.size() < 2)
        return 0;
    double bytes = 0;
    for (size_t i = 1; i < units.size(); i++)
        bytes += units[i].nal.length;
    double seconds = (units.back().nal.pts - units.front().nal.pts) / 1e6;
    return bytes * 8 / seconds;
}

long StatusKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // rfind(field, 0) == 0 tests whether the line starts with field. atol skips the spaces
        // after it and stops at "kB". A field that never appears gives 0.
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    }
    return 0;
}

BmWorks* StartRunLayoutReplayed()
{
    // Replay encoding and a default loop folder are set before the engine is fetched. A folder
    // already named in DASHREC_SOC_REPLAY_DIR is kept, and mkdir failing on an existing folder is
    // ignored.
    setenv("DASHREC_SOC_VENC", "replay", 1);
    if (std::getenv("DASHREC_SOC_REPLAY_DIR") == nullptr) {
        mkdir("soc-replay", 0755);
        setenv("DASHREC_SOC_REPLAY_DIR", "soc-replay", 1);
    }
    BmWorks* works = Engine();
    works->SetCongigBeforeStart(Front, WQHD);
    works->SetCongigBeforeStart(Rear, FHD);
    // The front camera is started first. Because || short-circuits, the rear camera is never
    // started if the front one fails.
    if (works->Start(Front) != 0 || works->Start(Rear) != 0)
        return nullptr;
    return works;
}

void PreallocateRecording(const std::string& path, CameraPosition camera)
{
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return;
    // The file is reserved at the size the camera's mux reports. If that fails, the error is
    // printed and the file is left empty but still created.
    if (posix_fallocate(fd, 0, Engine()->bmMux[camera].GetRecordFileSize()) != 0)
        perror("posix_fallocate");
    close(fd);
}
