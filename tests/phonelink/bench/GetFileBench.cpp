// get_file of a 100 MB recording over loopback against a raw copy of the same
// file into a socket by socat (its own 8 KiB blocks and the server's 1 MiB
// chunks), in turn, some rounds after one left out: each throughput's median
// and range, and the ratio of get_file to the faster raw copy of its round,
// round by round (goal: a median of at least 0.9). Runs in the sandbox (it
// writes /mnt/extsd); see run.sh. All read into one receive buffer touched
// before any timing, so that none times the kernel's first touch of 100 MB.
//
//   phonelink_bench [rounds]   default 7

#include "../PhoneClient.h"

#include "bmworks/BmNet.h"
#include "tests/bmworks/bench/Figures.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

namespace {

const char* const NAME = "NORM240131-120000F.MP4";
const char* const PATH = "/mnt/extsd/NORMAL/NORM240131-120000F.MP4";
constexpr size_t SIZE = 100 * 1000 * 1000;
constexpr int RAW_PORT = 9000;

void MakeRecording()
{
    mkdir("/mnt/extsd", 0755);
    mkdir("/mnt/extsd/NORMAL", 0755);
    std::string chunk(1 << 20, '\0');
    std::mt19937 random(1);
    for (auto& byte : chunk)
        byte = static_cast<char>(random());
    std::ofstream file(PATH, std::ios::binary);
    for (size_t written = 0; written < SIZE; written += chunk.size())
        file.write(chunk.data(), static_cast<std::streamsize>(std::min(chunk.size(), SIZE - written)));
}

// The receive buffer, every page written once before it is used.
std::string gReceived(SIZE, '\1');

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Bytes per second of one download through the phone link.
double GetFile()
{
    PhoneClient phone;
    if (!phone.Connect())
        return 0;
    auto start = std::chrono::steady_clock::now();
    phone.Send(std::string("{get_file,") + NAME + "}");
    if (phone.Reply() != "{get_file," + std::to_string(SIZE) + "}")
        return 0;
    size_t got = phone.BytesInto(&gReceived[0], SIZE);
    double seconds = Seconds(start);
    return got == SIZE ? SIZE / seconds : 0;
}

// Bytes per second of socat copying the file into a socket, in blocks of `block` bytes.
double RawCopy(const char* block)
{
    // Started without fork(): a forked copy of this process would leave every
    // page of the receive buffer copy-on-write, and the copy would time the
    // kernel's page faults instead of the socket.
    std::string listen = "TCP-LISTEN:" + std::to_string(RAW_PORT) + ",reuseaddr";
    std::string open = std::string("OPEN:") + PATH + ",rdonly";
    const char* args[] = {"socat", "-u", "-b", block, open.c_str(), listen.c_str(), nullptr};
    pid_t socat = 0;
    if (posix_spawnp(&socat, "socat", nullptr, nullptr, const_cast<char* const*>(args), environ) != 0)
        return 0;
    PhoneClient reader;
    double rate = 0;
    if (reader.Connect(RAW_PORT)) {
        auto start = std::chrono::steady_clock::now();
        size_t got = reader.BytesInto(&gReceived[0], SIZE);
        double seconds = Seconds(start);
        rate = got == SIZE ? SIZE / seconds : 0;
    }
    waitpid(socat, nullptr, 0);
    return rate;
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    MakeRecording();
    BmNet net;
    net.SetTiming({0, BmNet::IDLE_LIMIT_SEC});
    net.Start(8584);
    bench::Figures figures;
    // The first round warms the page cache and the server's threads: left out.
    for (int round = -1; round < rounds; ++round) {
        double getFile = GetFile() / 1e6;
        double raw8k = RawCopy("8192") / 1e6;
        double raw1m = RawCopy("1048576") / 1e6;
        double raw = std::max(raw8k, raw1m);
        if (round < 0)
            continue;
        bench::Add(figures, "get_file (MB/s)", getFile);
        bench::Add(figures, "raw copy by socat, 8 KiB blocks (MB/s)", raw8k);
        bench::Add(figures, "raw copy by socat, 1 MiB blocks (MB/s)", raw1m);
        bench::Add(figures, "ratio get_file / the faster raw copy", raw > 0 ? getFile / raw : 0);
    }
    net.Stop();
    std::printf("==== phone link benchmark: get_file of %zu bytes over loopback against socat, %d rounds\n", SIZE,
                rounds);
    for (const auto& f : figures)
        bench::PrintFigure(f.first, f.second);
    if (figures.empty())
        return 1;
    bench::Spread ratio = bench::SpreadOf(figures.back().second);
    return !ratio.Noise() && ratio.median >= 0.9 ? 0 : 1;
}
