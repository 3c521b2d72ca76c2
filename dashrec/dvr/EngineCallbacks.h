#pragma once
// What the media engine asks of the recorder: the path of every new file, and
// reports of file errors, motion and front-camera frames. All run on engine
// threads; they post to the bus or arm timers of the run mode and leave the
// work to the main loop.

#include "bmworks/BmTypes.h"
#include "dashrec/core/RecType.h"

#include <atomic>
#include <string>
#include <sys/time.h>

namespace vk {

namespace RECTYPE {
// The folder of each kind on the recording medium, with its trailing "/", and its files' prefix.
extern const std::string paths[MAX_TYPE];
extern const char* const prefix[MAX_TYPE];
} // namespace RECTYPE

constexpr int NAME_LENGTH = 256;
constexpr int RECORD_RING_SIZE = 30;
// Names no file of the medium: handed out whenever no real file may be written.
extern const char dummyName[];

// Ask the engine to start or end a recording on the front camera and, with
// the rear camera on, the rear. The first file each camera names for one
// start pairs with the other's, however late the engine begins either (a
// camera's start waits for its last pipeline of the type to go), and so does
// the file of each split after it, however late either camera's muxer
// splits, also once the recording was paused or started again; a pause
// withdraws a start not yet named. A camera recording the type already,
// with no pause asked since, makes no new file of the start.
void RunBoth(RecordType recType);
void PauseBoth(RecordType recType);
// The record types (a bit each) whose recording the engine ended by a
// failure since they were last started (failed): what a restart of
// recording ends, and only that; and those whose report was of the last
// pipeline the card holds while a start waits behind it (held), which the
// restart keeps. Cleared as they are taken.
struct RecordFailures {
    unsigned failed;
    unsigned held;
};
RecordFailures TakeFailedRecordings();

char* CallbackRecordFile(CameraPosition cam, RecordType recType);
// The run ends: no file is named from now on, and one whose naming the card
// held meanwhile goes back to the pool as it is named. The process ends
// before a recording would write the head of a new file, and a blank head
// under a recording's name stands in the lists until the next mount.
void EndNaming();
void CallbackError(CameraPosition cam, RecordType recType, BmError error, std::string name);
// A file named for a recording that went down before anything was written
// to it: it goes back to the pool.
void CallbackUnusedFile(CameraPosition cam, RecordType recType, const char* path);
void CallbackMotionDetect(CameraPosition cam, int value);
void FsadasCallback(int cameraPosition, void* ptrY, void* ptrUV, int width, int height);
void StorageCallback(bool);

void GetCurrentName(CameraPosition cam, timeval& time, const char* path, const char* prefix, char* out);
// a - b, with the microseconds kept in 0 to 999999.
timeval& DifferTime(timeval& result, timeval& a, timeval& b);

// Frame processing by driver assistance is allowed: set by the main loop, read
// on the engine's frame thread.
extern std::atomic<bool> gFsadasStarts;
// The driver-assistance parameter block shared with the per-frame analysis.
extern int gAdasConfig[11];

} // namespace vk
