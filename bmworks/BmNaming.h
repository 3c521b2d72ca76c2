#pragma once
// Which file of which recording the engine asks the program to name: told
// on the thread that asks, for as long as the file-name callback runs. The
// program pairs the two cameras' files by it, however late either camera's
// muxer comes to a split, and tells a recording's first file from a late
// split of the recording before it.

#include <cstdint>

struct BmFileOfRecording {
    // Each recording's own number, never 0; 0 outside an engine's naming.
    uint64_t recording = 0;
    // 0 for the recording's first file; each split counts on.
    unsigned file = 0;
};

class BmNaming {
public:
    explicit BmNaming(BmFileOfRecording file);
    ~BmNaming();
    BmNaming(const BmNaming&) = delete;
    BmNaming& operator=(const BmNaming&) = delete;

    // The file this thread names now.
    static BmFileOfRecording Current();
    // A number for a new recording.
    static uint64_t NewRecording();

private:
    BmFileOfRecording mOuter;
};
