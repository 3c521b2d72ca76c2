/*
 * Walks a file's top-level boxes from offset 0, each header giving the next box's offset, until
 * both a moov and an mdat have been seen; the offset past the later of them is the recording's
 * end. A short read, an unknown type or a box running past the file stops the walk with 0.
 * HoldsRecording opens a path and applies this to a regular file's size.
 */
#include "bmworks/BmBoxes.h"

#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Box {
    uint64_t size = 0;
    char type[4] = {};
};

// Big-endian: the bytes 00 00 01 00 with a count of 4 give 256.
uint64_t Get(const unsigned char* bytes, int count)
{
    uint64_t value = 0;
    for (int i = 0; i < count; i++)
        value = value << 8 | bytes[i];
    return value;
}

// The top-level boxes a recording's muxer writes.
bool Known(const char* type)
{
    for (const char* known : {"ftyp", "moov", "mdat", "free", "skip", "wide", "uuid"}) {
        if (memcmp(type, known, 4) == 0)
            return true;
    }
    return false;
}

// The box at offset, whole within the file: a size of 0 runs to the file's
// end, a size of 1 is followed by a 64-bit one.
bool ReadBox(int fd, uint64_t offset, uint64_t fileSize, Box& box)
{
    unsigned char header[16];
    // The caller keeps offset below fileSize, so the subtraction cannot wrap. A read of only 8
    // bytes is accepted because the 64-bit size is checked on its own below.
    if (fileSize - offset < 8 || pread(fd, header, 16, static_cast<off_t>(offset)) < 8)
        return false;
    memcpy(box.type, header + 4, 4);
    box.size = Get(header, 4);
    uint64_t headerSize = 8;
    if (box.size == 1) {
        if (fileSize - offset < 16)
            return false;
        box.size = Get(header + 8, 8);
        headerSize = 16;
    } else if (box.size == 0) {
        box.size = fileSize - offset;
    }
    // A size that covers at least its own header makes the offset always advance, so the walk
    // ends.
    return box.size >= headerSize && box.size <= fileSize - offset && Known(box.type);
}

} // namespace

namespace BmBoxes {

uint64_t RecordingEnd(int fd, uint64_t fileSize)
{
    bool index = false;
    bool media = false;
    uint64_t offset = 0;
    while (!index || !media) {
        Box box;
        if (offset >= fileSize || !ReadBox(fd, offset, fileSize, box))
            return 0;
        index = index || memcmp(box.type, "moov", 4) == 0;
        media = media || memcmp(box.type, "mdat", 4) == 0;
        offset += box.size;
    }
    return offset;
}

bool HoldsRecording(const char* path)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    bool holds = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                 RecordingEnd(fd, static_cast<uint64_t>(st.st_size)) != 0;
    close(fd);
    return holds;
}

} // namespace BmBoxes
