// What start-up reads before it picks the run mode and the run modes read
// again: the names of the card's markers, the parking-recovery marker and the
// rear camera's presence.

#include "dashrec/core/CMain.h"

#include "dashrec/core/Pref.h"
#include "dashrec/core/SDDebug.h"
#include "dashrec/core/Shell.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace vk {

// Names of the card's marker files, read by other parts of CMain; only their values are set here.
const std::string CMain::FACTORY_FILE = "_factory.velmora";
const std::string CMain::VOLTAGE_FILE = "_offset.velmora";
const std::string CMain::FINISH_FILE = "_finish.velmora";
const std::string CMain::FINISH2_FILE = "_finish2.velmora";
const std::string CMain::WIRELESS_FILE = "_wireless.velmora";
const std::string CMain::FOCUS_FILE = "_focus.velmora";
const std::string CMain::DEVELOPER_FILE = "_developer.velmora";
const std::string CMain::SD_RECORD_FILE = "_sdrecord.velmora";
const std::string CMain::UNLOCK_MENU = "GoldHarbor";

namespace {

const char* const PARKING_RECOVERY_FILE = "/tmp/pr";
const char* const CAMERA_DETECT_NODE = "/sys/camdetect/detect";

} // namespace

// Clears the recovery flag first, so a missing marker always leaves it false. When the marker
// exists, its number becomes the carried-over parking time, the marker is removed and the flag is
// set. For example, a marker holding "3600" gives a previous duration of 3600 and recovery on,
// while an empty marker gives 0 and recovery on.
void CMain::CheckParkingRecovery()
{
    _parkingRecoveryMode = false;
    FILE* file = std::fopen(PARKING_RECOVERY_FILE, "r");
    if (file == nullptr) {
        _prevParkingDuration = 0;
        std::printf("[CMain]No parking recovery mode\n");
        return;
    }
    unsigned long long duration = 0;
    // A marker without a readable number still resumes parking, with no time carried over.
    if (std::fscanf(file, "%llu", &duration) != 1)
        duration = 0;
    std::fclose(file);
    _prevParkingDuration = duration;
    _parkingRecoveryMode = true;
    char cmd[64];
    // Removing the marker means a later start finds no file and does not resume parking a second
    // time.
    VK_FORMAT_COMMAND(cmd, "rm -rf %s", PARKING_RECOVERY_FILE);
    std::system(cmd);
    Singleton<SDDebug>::Inst()->Print("[CMain]parking recovery mode, prev:%" PRIu64 "\n", _prevParkingDuration);
}

// Any failure to open or read counts as disconnected. The buffer has 33 zeroed bytes and at most
// 32 are read, so the text always ends in a NUL for atoi. For example, "1\n" parses to 1
// (connected) and "0" parses to 0 (not connected).
bool CMain::RearCamera::IsConnected()
{
    int fd = open(CAMERA_DETECT_NODE, O_RDONLY);
    if (fd < 0) {
        Singleton<SDDebug>::Inst()->Print("[RearCamera]%s can't be opened\n", CAMERA_DETECT_NODE);
        return false;
    }
    char text[33] = {};
    ssize_t count = read(fd, text, 32);
    close(fd);
    if (count < 1) {
        Singleton<SDDebug>::Inst()->Print("[RearCamera]rear() failure\n");
        return false;
    }
    return std::atoi(text) != 0;
}

// Brings the stored rear-camera preference in line with the hardware. Save runs only when the
// stored state actually changes, so repeated calls with nothing changed write nothing.
void CMain::CheckRearCamera()
{
    Pref* pref = Singleton<Pref>::Inst();
    if (_rear->IsConnected()) {
        std::printf("Rear ON\n");
        if (!pref->IsRearCameraOn()) {
            pref->SetRearCameraOn();
            std::printf("++++++++++ Rear camera connected ++++++++++\n");
            pref->Save();
        }
    } else {
        std::printf("Rear OFF\n");
        if (pref->IsRearCameraOn()) {
            // Switches to the front view before turning rear off, so the stored view never points
            // at a camera that is absent.
            pref->SetFrontView();
            pref->SetRearCameraOff();
            std::printf("---------- Rear camera disconnected ----------\n");
            pref->Save();
        }
    }
}

} // namespace vk
