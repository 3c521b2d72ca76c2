#pragma once
// Where a fuzz target's files live: every run rewrites them, and rewritten on
// a disk that other jobs keep busy (a truncated file is written back when it
// is closed), a run waited for the disk far longer than it parsed, up to
// seconds. So they live in memory: the input in a file on /dev/shm (one per
// process), and the device's folders a target writes in its sandbox, which
// dashrec_fuzz keeps in memory. A file that cannot be written aborts the run.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

inline void WriteFile(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0)
        std::abort();
}

// A file on /dev/shm that nothing outlives: unlinked as soon as it is made,
// it is reached by its descriptor's path for as long as the process runs,
// however the process ends.
inline std::string FileInMemory(const char* stem)
{
    std::string name = std::string("/dev/shm/") + stem + ".XXXXXX";
    int fd = mkstemp(name.data());
    if (fd < 0 || unlink(name.c_str()) != 0)
        std::abort();
    return "/proc/self/fd/" + std::to_string(fd);
}

inline const std::string& InputFile()
{
    static const std::string path = FileInMemory("fuzz-input");
    return path;
}

// The input, as the file at InputFile().
inline const std::string& WriteInputFile(const uint8_t* data, size_t size)
{
    WriteFile(InputFile(), data, size);
    return InputFile();
}

} // namespace fuzz
