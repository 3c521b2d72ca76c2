// Benchmark of the media engine with both cameras at their default sizes
// (front 1440p, rear 1080p, 30 fps) and replayed encoding: the engine
// thread's CPU per frame outside the encoder, the whole process's CPU per
// frame, and the peak resident memory against the payload the two 30 s
// pre-record buffers hold. Each run is a process of its own.
//
//   bmworks_bench [runs] [seconds] measure (default 5 runs of 45 s)
//   bmworks_bench --prepare        only prepare the replay loops, then exit

#include "EngineRun.h"
#include "tests/bmworks/bench/Figures.h"

#include <dirent.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>

namespace {

// The engine's loop: the one thread of the process that carries its name
// (0 when none or several do).
int EngineThread()
{
    int found = 0;
    DIR* dir = opendir("/proc/self/task");
    while (dirent* entry = dir != nullptr ? readdir(dir) : nullptr) {
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        if (!std::getline(comm, name) || name != "gBmWorksTask")
            continue;
        found = found == 0 ? std::atoi(entry->d_name) : -1;
    }
    if (dir != nullptr)
        closedir(dir);
    return found > 0 ? found : 0;
}

// A thread's CPU from the scheduler's nanosecond count.
double ThreadCpuSec(int tid)
{
    std::ifstream schedstat("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    unsigned long long ns = 0;
    schedstat >> ns;
    return ns / 1e9;
}

double ProcessCpuSec()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

int FramesHandled(BmWorks* works)
{
    int frames = 0;
    OnEngine([&] {
        for (BmMux& mux : works->bmMux)
            frames += mux.mVideo.mEncodingFrameCount;
    });
    return frames;
}

// One run; with seconds 0 only the replay loops are made.
int MeasureOnce(int seconds)
{
    BmWorks* works = StartRunLayoutReplayed();
    if (works == nullptr)
        return 1;
    long startKb = StatusKb("VmRSS:");
    int engine = EngineThread();
    if (engine == 0) {
        std::fprintf(stderr, "not one thread named gBmWorksTask\n");
        return 1;
    }
    OnEngine([&] {
        for (BmMux& mux : works->bmMux)
            mux.mVideo.RunVideoEnc();
    });
    for (BmMux& mux : works->bmMux) {
        if (!WaitFor([&] { return mux.mVideo.mVideoBuffer.GetLastBufferTime() != 0; }, testsupport::HangBound(300000)))
            return 1;
    }
    if (seconds == 0)
        return 0;

    int frames0 = FramesHandled(works);
    double engine0 = ThreadCpuSec(engine);
    double process0 = ProcessCpuSec();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    int frames = FramesHandled(works) - frames0;
    double engineSec = ThreadCpuSec(engine) - engine0;
    double process = ProcessCpuSec() - process0;

    long long payload = works->bmMux[Front].mVideo.mVideoBuffer.mVideoBufferList.Bytes() +
                        works->bmMux[Rear].mVideo.mVideoBuffer.mVideoBufferList.Bytes();
    long peakKb = StatusKb("VmHWM:");
    bench::Report("frames handled per second", frames / double(seconds));
    bench::Report("engine thread CPU per frame (ms)", 1000 * engineSec / frames);
    // The cameras drawing the scene and the encoders replaying are in it.
    bench::Report("process CPU per frame (ms)", 1000 * process / frames);
    bench::Report("payload in the 30 s buffers (MB)", payload / 1e6);
    bench::Report("resident at camera start (MB)", startKb / 1e3);
    bench::Report("peak resident (MB)", peakKb / 1e3);
    bench::Report("peak resident beyond the payload (MB)", (peakKb * 1e3 - payload) / 1e6);
    std::fflush(stdout);
    std::_Exit(0);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--prepare") == 0)
        return MeasureOnce(0);
    if (argc > 2 && std::strcmp(argv[1], "--once") == 0)
        return MeasureOnce(std::atoi(argv[2]));
    int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    std::string seconds = argc > 2 ? argv[2] : "45";
    bench::Figures figures = bench::RunFresh({"/proc/self/exe", "--once", seconds}, runs);
    std::printf("\n==== engine benchmark: front 2560x1440 + rear 1920x1080 at 30 fps, replayed encoding, %s s a run\n",
                seconds.c_str());
    for (const auto& f : figures)
        bench::PrintFigure(f.first, f.second);
    return 0;
}
