#pragma once
// The top-level boxes of a recording as its muxer writes them. The player
// needs them before it plays a file: on a file whose boxes hold no index the
// discoverer may lose the demuxer's error and wait out its whole time limit.
// The cover over a re-used slot's tail needs them to know where the file's
// own boxes end.

#include <cstdint>

namespace BmBoxes {

// Where the recording's own boxes end in an open file of the given size:
// past the index (moov) and the media (mdat), whichever the muxer wrote
// last, each box whole within the file. 0 when the boxes up to there do not
// read as a recording's.
uint64_t RecordingEnd(int fd, uint64_t fileSize);

// True for a regular file whose boxes hold a whole recording.
bool HoldsRecording(const char* path);

} // namespace BmBoxes
