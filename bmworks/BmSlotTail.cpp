/*
 * When a muxed file is closed, finds where its top-level MP4 boxes end and lays one `free` box
 * header over the bytes past that point, so the box structure reaches the file's end without
 * changing its size. FileClosed takes the file's location from the bus message and passes it to
 * Cover, which opens the file and hands regular files to CoverTail. CoverTail asks BmBoxes for the
 * recording's end and writes the header there with pwrite.
 */
#include "bmworks/BmSlotTail.h"

#include "bmworks/BmBoxes.h"
#include "bmworks/bmworks.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint64_t kMax32 = 0xFFFFFFFFu;

void Put(unsigned char* bytes, int count, uint64_t value)
{
    // Writes value big-endian, last byte first: Put(b, 4, 100) gives 00 00 00 64.
    for (int i = count; i-- > 0; value >>= 8)
        bytes[i] = static_cast<unsigned char>(value);
}

int CoverTail(int fd, uint64_t fileSize, const char* path)
{
    // An end of 0 is taken as a file whose boxes cannot be read whole.
    uint64_t end = BmBoxes::RecordingEnd(fd, fileSize);
    if (end == 0) {
        printf(" BmSlotTail: %s is not a whole MP4, its slot's tail is left as it is\n", path);
        return -1;
    }
    uint64_t tail = fileSize - end;
    if (tail == 0)
        return 0;
    // The muxer's size limit leaves far more than a box header free.
    if (tail < 8) {
        printf(" BmSlotTail: %s leaves %llu bytes, too few for a box\n", path, static_cast<unsigned long long>(tail));
        return -1;
    }
    unsigned char header[16];
    // A tail above 4 GiB needs the 16-byte form, with size field 1 and the real size as 64 bits
    // after the type. A 100-byte tail gets 00 00 00 64 'free', and bytes 8 to 15 are filled but
    // not written.
    size_t length = tail > kMax32 ? 16 : 8;
    Put(header, 4, length == 16 ? 1 : tail);
    memcpy(header + 4, "free", 4);
    Put(header + 8, 8, tail);
    // Only the header is written, and the tail's old bytes stay inside the box.
    if (pwrite(fd, header, length, static_cast<off_t>(end)) != static_cast<ssize_t>(length)) {
        printf(" BmSlotTail: %s: the box over its slot's tail not written\n", path);
        return -1;
    }
    printf(" BmSlotTail: %s ends at %llu, its slot's %llu bytes past it covered\n", path,
           static_cast<unsigned long long>(end), static_cast<unsigned long long>(tail));
    return 0;
}

} // namespace

namespace BmSlotTail {

void FileClosed(RecordType type, GstMessage* message)
{
    // A sink stopped by the power-down leaves its file as it is.
    if (BmWorks::Inst()->mTrashed[type])
        return;
    const GstStructure* fields = gst_message_get_structure(message);
    const gchar* location = fields != nullptr ? gst_structure_get_string(fields, "location") : nullptr;
    if (location != nullptr)
        Cover(location);
}

int Cover(const char* path)
{
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        printf(" BmSlotTail: %s not opened\n", path);
        return -1;
    }
    struct stat st;
    // A file that fstat cannot read, or that is not regular, is left alone and gives 0.
    int result = 0;
    // A device such as /dev/null, where a file beyond a recording's limit goes, has no slot.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        result = CoverTail(fd, static_cast<uint64_t>(st.st_size), path);
    close(fd);
    return result;
}

} // namespace BmSlotTail
