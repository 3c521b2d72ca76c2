// Benchmark of the pre-record buffers' memory, as the run has them: front
// camera 1440p and rear 1080p at 30 fps (replayed encoding), the sound and
// the subtitle lines, each kept for 30 s, while both cameras record Normal
// into pre-allocated files. Each run is a process of its own (where a
// process's heap starts moves the figures), sampling its resident memory
// while the buffers fill and age. Its peak is set against the largest
// payload the buffers held, whole and as the program's own growth: from a
// baseline taken once every stand-in holds its buffers (the cameras' raw
// frames from their start, the encoders' replayed loops from their first
// unit), less the payload the buffers held by then.
//
//   memory_bench [runs] [seconds]   default 5 runs of 45 s (30 s to fill, the
//   rest ageing);
//                                   run from a scratch folder

#include "EngineRun.h"
#include "tests/bmworks/bench/Figures.h"

#include "bmworks/BmAudio.h"
#include "bmworks/BmSubtitle.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

char* FileName(CameraPosition camera, RecordType)
{
    static std::string names[2];
    std::string& name = names[camera];
    name = std::string(camera == Front ? "memory_front" : "memory_rear") + ".mp4";
    PreallocateRecording(name, camera);
    return const_cast<char*>(name.c_str());
}

long long PayloadBytes(BmWorks* works)
{
    return works->bmMux[Front].mVideo.mVideoBuffer.mVideoBufferList.Bytes() +
           works->bmMux[Rear].mVideo.mVideoBuffer.mVideoBufferList.Bytes() +
           BmAudio::Inst()->mAudioBuffer.mAudioBufferList.Bytes() +
           BmSubtitle::Inst()->mSubtitleBuffer.mAudioBufferList.Bytes();
}

double Mib(double kb)
{
    return kb / 1024;
}

int MeasureOnce(int seconds)
{
    BmWorks* works = StartRunLayoutReplayed();
    if (works == nullptr)
        return 1;
    works->SetNewFileNameCallback(FileName);
    works->RunRecord(Front, Normal);
    works->RunRecord(Rear, Normal);
    for (BmMux& mux : works->bmMux) {
        if (!WaitFor([&] { return mux.mVideo.mVideoBuffer.GetLastBufferTime() != 0; }, testsupport::HangBound(300000)))
            return 1;
    }
    long long startPayload = PayloadBytes(works);
    long startKb = StatusKb("VmRSS:");
    long baseKb = startKb - static_cast<long>(startPayload / 1024);
    long peakKb = startKb;
    long long payloadMax = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        peakKb = std::max(peakKb, StatusKb("VmRSS:"));
        payloadMax = std::max(payloadMax, PayloadBytes(works));
    }
    peakKb = std::max(peakKb, StatusKb("VmHWM:"));
    double payloadMib = payloadMax / 1048576.0;
    bench::Report("baseline: resident with the stand-ins' buffers, less the payload (MiB)", Mib(baseKb));
    bench::Report("peak resident (MiB)", Mib(peakKb));
    bench::Report("largest payload (MiB)", payloadMib);
    bench::Report("peak resident / payload", Mib(peakKb) / payloadMib);
    bench::Report("growth from the baseline / payload", Mib(peakKb - baseKb) / payloadMib);
    std::fflush(stdout);
    std::_Exit(0);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 2 && std::strcmp(argv[1], "--once") == 0)
        return MeasureOnce(std::atoi(argv[2]));
    int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    std::string seconds = argc > 2 ? argv[2] : "45";
    bench::Figures figures = bench::RunFresh({"/proc/self/exe", "--once", seconds}, runs);
    std::printf("\n==== memory benchmark: front 2560x1440 + rear 1920x1080 at 30 fps, sound, 30 s buffers, both "
                "recording, %s s a run\n",
                seconds.c_str());
    for (const auto& f : figures)
        bench::PrintFigure(f.first, f.second);
    return 0;
}
