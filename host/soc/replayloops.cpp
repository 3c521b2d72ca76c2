// replayloops FRONT REAR: prepares the replay encoder's loops for the
// recorder's two cameras at these sizes (wqhd, shd, fhd or hd) into
// DASHREC_SOC_REPLAY_DIR, by running the engine until each camera has a unit.
// Encoding a loop is seconds of software H.265 on a free machine and minutes
// on a busy one: prepared before the recorder starts, it records from its
// first seconds as the board's hardware encoder does.

#include "bmworks/bmworks.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

bool ParseSize(const char* name, VideoSize& size)
{
    const struct {
        const char* name;
        VideoSize size;
    } kSizes[] = {{"wqhd", WQHD}, {"shd", SHD}, {"fhd", FHD}, {"hd", HD}};
    for (const auto& s : kSizes) {
        if (std::strcmp(name, s.name) == 0) {
            size = s.size;
            return true;
        }
    }
    return false;
}

bool Encoded(BmWorks* works)
{
    for (BmMux& mux : works->bmMux) {
        if (mux.mVideo.mVideoBuffer.mVideoBufferList.Count() == 0)
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    VideoSize sizes[MaxCam];
    if (argc != 3 || !ParseSize(argv[1], sizes[Front]) || !ParseSize(argv[2], sizes[Rear])) {
        std::fprintf(stderr, "usage: replayloops FRONT REAR (wqhd, shd, fhd or hd)\n");
        return 2;
    }
    setenv("DASHREC_SOC_VENC", "replay", 1);
    BmWorks* works = BmWorks::Inst();
    works->Init(nullptr);
    for (CameraPosition camera : {Front, Rear}) {
        works->SetCongigBeforeStart(camera, sizes[camera]);
        if (works->Start(camera) != 0)
            return 1;
    }
    // Motion detection runs both encoders, with nothing recorded.
    works->RunMotionDetect();
    while (!Encoded(works))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::printf("replay loops ready in %s\n", std::getenv("DASHREC_SOC_REPLAY_DIR"));
    std::fflush(stdout);
    std::_Exit(0);
}
