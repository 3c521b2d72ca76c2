// libFuzzer target: the check of a card whose written sectors are damaged as
// the input says, against each layout a card is checked for: the device's
// own (the mstar parking area, on the SD card and on the eMMC) and the others
// cardaudit knows, each with and without parking recording. Each layout's
// card is written once; an input is the layout (its first byte), then a list
// of patches (2 bytes: which written sector, 2 bytes: offset in it, 1 byte:
// length, then the bytes), applied, checked, and undone.

#include "InputFile.h"

#include "cardform/Cardform.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint64_t SECTOR = 512;
// A 1 GiB card with files of both cameras in every folder but the smallest
// share's (the parking events' 2 %, or with the mstar area the manual
// recordings' 2 %): every run reads and compares its two FATs, whose size
// follows the card's, and a FAT of 64 KiB costs a fraction of an 8 GiB card's
// half megabyte; already a card of 1.25 GiB, whose FATs are 128 KiB, ran ten
// times slower.
constexpr uint64_t CARD_SECTORS = 2097152;
constexpr int FRONT = 720, REAR = 720, FPS = 6, PARKING_FPS = 6;

struct Layout {
    bool emmc;
    bool mstar;
    int parkingFps; // 0: no parking recording
};

constexpr Layout LAYOUTS[] = {
    {false, true, PARKING_FPS}, {false, true, 0}, // the device's SD card
    {true, true, PARKING_FPS}, {true, true, 0},   // the device's eMMC
    {false, false, PARKING_FPS}, {false, false, 0},
    {true, false, PARKING_FPS}, {true, false, 0},
};
constexpr size_t LAYOUT_COUNT = sizeof(LAYOUTS) / sizeof(LAYOUTS[0]);

// The model of a layout for the card at `path`, as cardform and the checks make it.
bool InitFor(Cardform& card, const Layout& layout, const std::string& path)
{
    if (layout.emmc)
        card.SetEmmc();
    if (layout.mstar)
        card.SetMstarPark();
    return card.Init2(path.c_str(), FRONT, REAR, FPS, layout.parkingFps) == 0;
}

struct Card {
    std::string path;
    std::vector<uint64_t> written; // offsets of the sectors cardform wrote
};

// The sectors holding data: the layout cardform wrote (the image is sparse).
std::vector<uint64_t> WrittenSectors(int fd)
{
    std::vector<uint64_t> sectors;
    off_t end = lseek(fd, 0, SEEK_END);
    for (off_t data = lseek(fd, 0, SEEK_DATA); data >= 0 && data < end;) {
        off_t hole = lseek(fd, data, SEEK_HOLE);
        for (off_t at = data; at < hole; at += SECTOR) {
            uint8_t bytes[SECTOR];
            if (pread(fd, bytes, SECTOR, at) != static_cast<ssize_t>(SECTOR))
                break;
            for (uint8_t b : bytes) {
                if (b != 0) {
                    sectors.push_back(static_cast<uint64_t>(at));
                    break;
                }
            }
        }
        data = lseek(fd, hole, SEEK_DATA);
    }
    return sectors;
}

Card WriteCard(const Layout& layout)
{
    // In memory, as the fuzz input: the runs patch it and read it back.
    std::string path = fuzz::FileInMemory("card");
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(CARD_SECTORS * SECTOR)) != 0)
        std::abort();
    Cardform writer;
    if (!InitFor(writer, layout, path) || writer.MakeDisk() != 0)
        std::abort();
    Card made { path, WrittenSectors(fd) };
    close(fd);
    if (made.written.empty())
        std::abort();
    return made;
}

const Card& WrittenCard(size_t layout)
{
    static std::array<std::unique_ptr<Card>, LAYOUT_COUNT> cards;
    if (!cards[layout])
        cards[layout] = std::make_unique<Card>(WriteCard(LAYOUTS[layout]));
    return *cards[layout];
}

struct Patch {
    uint64_t offset;
    std::vector<uint8_t> bytes;
};

std::vector<Patch> Patches(const uint8_t* data, size_t size, const std::vector<uint64_t>& sectors)
{
    std::vector<Patch> patches;
    size_t at = 0;
    while (at + 5 <= size) {
        size_t sector = (data[at] | data[at + 1] << 8) % sectors.size();
        size_t inside = (data[at + 2] | data[at + 3] << 8) % SECTOR;
        size_t length = std::min<size_t>(data[at + 4], size - at - 5);
        at += 5;
        patches.push_back({ sectors[sector] + inside, std::vector<uint8_t>(data + at, data + at + length) });
        at += length;
    }
    return patches;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const size_t layout = size > 0 ? data[0] % LAYOUT_COUNT : 0;
    const Card& card = WrittenCard(layout);
    std::vector<Patch> patches = size > 0 ? Patches(data + 1, size - 1, card.written) : std::vector<Patch>();
    int fd = open(card.path.c_str(), O_RDWR | O_CLOEXEC);
    std::vector<Patch> undo;
    for (const Patch& patch : patches) {
        Patch before { patch.offset, std::vector<uint8_t>(patch.bytes.size()) };
        if (pread(fd, before.bytes.data(), before.bytes.size(), static_cast<off_t>(patch.offset)) < 0
            || pwrite(fd, patch.bytes.data(), patch.bytes.size(), static_cast<off_t>(patch.offset)) < 0)
            std::abort();
        undo.push_back(before);
    }
    {
        Cardform audit;
        bool verified = InitFor(audit, LAYOUTS[layout], card.path) && audit.VerifyDisk();
        // The card as written passes.
        if (patches.empty() && !verified)
            std::abort();
    }
    for (auto it = undo.rbegin(); it != undo.rend(); ++it) {
        if (pwrite(fd, it->bytes.data(), it->bytes.size(), static_cast<off_t>(it->offset)) < 0)
            std::abort();
    }
    close(fd);
    return 0;
}
