// The mount of a full card against an empty one of the same size, and the
// way from the card's verdict to its first recording's file: layouts of
// 128 GB and 1 TiB as folders of sparse files, every file a named recording
// on the full card and a free file on the empty one. Before each mount the
// files' pages are dropped from the cache, so that every head the mount reads
// is read from the medium. Runs in the sandbox (its own /mnt/extsd); see run.sh.

#include "cardform/Cardform.h"
#include "dashrec/dvr/FileLoop.h"
#include "tests/bmworks/bench/Figures.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using vk::FileLoop;

const long long GB = 1000LL * 1000 * 1000;
const long long FILE_SIZE = 64LL * 1024 * 1024;

struct Layout {
    const char* what;
    long long bytes;
};

// Spread over every folder and camera alike; each file sparse, its head a
// recording's first box on the full card.
std::vector<std::string> MakeLayout(const Layout& layout, bool full)
{
    std::system("rm -rf /mnt/extsd/* && mkdir -p /mnt/extsd");
    const int files = static_cast<int>(layout.bytes / FILE_SIZE);
    const int lists = FileLoop::MAX_FOLDER * FileLoop::MAX_CAMERA;
    std::vector<std::string> paths;
    for (int folder = 0; folder < FileLoop::MAX_FOLDER; ++folder) {
        const Cardform::Folder& f = Cardform::FOLDERS[folder];
        const std::string dir = Cardform::OnRecordingMedium(f.name);
        mkdir(dir.c_str(), 0755);
        for (int camera = 0; camera < FileLoop::MAX_CAMERA; ++camera) {
            const std::string freeFormat = dir + "/" + Cardform::FreeNameFormat(f.prefix, camera);
            for (int n = 0; n < files / lists; ++n) {
                char name[FileLoop::NAME_LENGTH];
                if (full)
                    std::snprintf(name, sizeof(name), "%s/%s2103%02d-%02d%02d%02d%c.MP4", dir.c_str(), f.prefix,
                                  1 + n / 1440, n / 60 % 24, n % 60, camera, camera == 0 ? 'F' : 'R');
                else
                    std::snprintf(name, sizeof(name), freeFormat.c_str(), n);
                int fd = open(name, O_CREAT | O_WRONLY | O_TRUNC, 0644);
                static const char HEAD[8] = { 0, 0, 0, 0x18, 'f', 't', 'y', 'p' };
                bool made = fd >= 0 && (!full || pwrite(fd, HEAD, sizeof(HEAD), 0) == sizeof(HEAD)) &&
                    ftruncate(fd, FILE_SIZE) == 0 && fsync(fd) == 0;
                if (fd >= 0)
                    close(fd);
                if (!made) {
                    std::perror(name);
                    std::exit(1);
                }
                paths.push_back(name);
            }
        }
    }
    return paths;
}

void DropCache(const std::vector<std::string>& paths)
{
    for (const std::string& path : paths) {
        int fd = open(path.c_str(), O_RDONLY);
        if (fd >= 0) {
            posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            close(fd);
        }
    }
}

double MountSeconds(const std::vector<std::string>& paths)
{
    DropCache(paths);
    FileLoop* loop = vk::Singleton<FileLoop>::Inst();
    auto start = std::chrono::steady_clock::now();
    loop->Mount();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    loop->Unmount();
    return seconds;
}

// From the card's verdict to the first recording's file: the insertion's
// reading of the folders, the lists taken over, and the claim of the first
// loop recording's front file, which then goes back to the pool for the next
// run. The layout check before reads the same sectors on a full card as on
// an empty one.
double FirstRecordingSeconds(const std::vector<std::string>& paths)
{
    DropCache(paths);
    FileLoop* loop = vk::Singleton<FileLoop>::Inst();
    const std::string name = Cardform::OnRecordingMedium(Cardform::FOLDERS[FileLoop::NORMAL].name) + "/" +
        Cardform::FOLDERS[FileLoop::NORMAL].prefix + "991231-235959F.MP4";
    auto start = std::chrono::steady_clock::now();
    loop->Adopt(loop->Read());
    bool claimed = loop->SetNormalFront(name.c_str());
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!claimed || !loop->ReturnFile(name.c_str())) {
        std::fprintf(stderr, "the first recording's claim of %s failed\n", name.c_str());
        std::exit(1);
    }
    loop->Unmount();
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    int runs = argc > 1 ? std::atoi(argv[1]) : 7;
    vk::Singleton<FileLoop>::Inst()->Init();
    const Layout layouts[] = { { "128 GB", 128 * GB }, { "1 TiB", 1024LL * 1024 * 1024 * 1024 } };
    bench::Figures figures;
    for (const Layout& layout : layouts) {
        std::vector<double> mounts[2];
        std::vector<double> firsts[2];
        for (int full = 0; full < 2; ++full) {
            std::vector<std::string> paths = MakeLayout(layout, full);
            // The first mount warms the directory's lookups: left out.
            MountSeconds(paths);
            for (int run = 0; run < runs; ++run) {
                mounts[full].push_back(MountSeconds(paths));
                firsts[full].push_back(FirstRecordingSeconds(paths));
            }
        }
        const std::string what = std::string(layout.what) + ", " +
            std::to_string(layout.bytes / FILE_SIZE) + " files: ";
        for (size_t run = 0; run < mounts[0].size(); ++run) {
            bench::Add(figures, what + "empty card's mount (s)", mounts[0][run]);
            bench::Add(figures, what + "full card's mount (s)", mounts[1][run]);
            bench::Add(figures, what + "full less empty (s)", mounts[1][run] - mounts[0][run]);
            bench::Add(figures, what + "empty card, verdict to first recording's file (s)", firsts[0][run]);
            bench::Add(figures, what + "full card, verdict to first recording's file (s)", firsts[1][run]);
            bench::Add(figures, what + "full less empty, to first recording's file (s)",
                firsts[1][run] - firsts[0][run]);
        }
    }
    std::system("rm -rf /mnt/extsd/*");
    std::printf("==== mount benchmark: a full card's mount against an empty one's, %d runs each\n", runs);
    for (const auto& f : figures)
        bench::PrintFigure(f.first, f.second);
    return 0;
}
