/*
 * Drives the host's file-backed chip models from tests: each chip's register contents, refusal
 * count, bus hold and worn cells are files named after the model in the I2C state folder. UseBoard
 * clears those files for the listed models and writes the board layout, so it comes before the
 * other calls in a test.
 */
#include "ChipFiles.h"

#include "host/i2c/ChipModel.h"

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace chips {

void UseBoard(const std::string& lines)
{
    std::string dir = vk::host::I2cStateDir();
    mkdir(dir.c_str(), 0755);
    // Each of these three models starts with no register state, no refusals and no worn cells.
    for (const char* model : { "24lc16", "at24cs32", "isl1208" }) {
        unlink(vk::host::ChipStatePath(model).c_str());
        unlink((dir + "/" + model + ".nak").c_str());
        unlink((dir + "/" + model + ".worn").c_str());
    }
    WriteFile(vk::host::BoardPath(), lines);
}

std::vector<unsigned char> Bytes(const std::string& model)
{
    std::string text = ReadFile(vk::host::ChipStatePath(model));
    return std::vector<unsigned char>(text.begin(), text.end());
}

void SetBytes(const std::string& model, const std::vector<unsigned char>& bytes)
{
    WriteFile(vk::host::ChipStatePath(model), std::string(bytes.begin(), bytes.end()));
}

void Refuse(const std::string& model, int count)
{
    WriteFile(vk::host::I2cStateDir() + "/" + model + ".nak", std::to_string(count) + "\n");
}

// Staged, as the program may be running: its next transfer takes the hold whole or not yet.
void Hold(const std::string& model, int ms)
{
    std::string path = vk::host::I2cStateDir() + "/" + model + ".hold";
    // Writing to a .new file and renaming it over the hold file means a reader sees either the old
    // file or the whole new one, never a half-written count.
    WriteFile(path + ".new", std::to_string(ms) + "\n");
    std::rename((path + ".new").c_str(), path.c_str());
}

void Wear(const std::string& model, size_t address)
{
    // Appending keeps earlier entries, so several addresses can be worn, one per line.
    std::ofstream(vk::host::I2cStateDir() + "/" + model + ".worn", std::ios::app) << address << "\n";
}

void Age(const std::string& model, int seconds)
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    // Both access and modification times are set to now minus seconds, so 60 makes the state file
    // look a minute old.
    now.tv_sec -= seconds;
    timespec times[2] = { now, now };
    utimensat(AT_FDCWD, vk::host::ChipStatePath(model).c_str(), times, 0);
}

} // namespace chips
