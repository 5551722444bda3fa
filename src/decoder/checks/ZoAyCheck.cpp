#include <cstring>
#include <limits>

#include "decoder/checks/ZoFormatChecks.h"
#include "formats/ZoBytesRead.h"

namespace zogme {

namespace {

constexpr size_t kAyHeaderSize = 20;

// What libgme's pointer check yields for no data (it hands on a null pointer).
constexpr long kAyNull = std::numeric_limits<long>::min();

// libgme copies a text field up to its terminator or this many bytes.
constexpr long kAyMaxText = 255;

// What a walk of an AY's pointers found beyond the tracks that crash.
struct AyWalk {
    // A text runs to the end of the file without a terminator: libgme reads on past its copy.
    bool textRunsOff = false;
    // A zero byte appended would change something libgme does with the other fields: a pointer
    // check that it would pass, a block it would copy further, a block list it would go on in.
    bool endMatters = false;
};

// libgme's pointer fields: a signed big-endian offset from the field to data that must have at
// least minSize bytes before the end of the file. The check wraps when the file is smaller
// than minSize, and then lets through positions before the file's start too. Sets *aborts when
// libgme's own assertion on the field's position fails.
long ayTarget(size_t size, const uint8_t* d, long field, long minSize, bool* aborts, AyWalk* walk) {
    const long fileSize = static_cast<long>(size);
    if (static_cast<unsigned long>(field) > static_cast<unsigned long>(fileSize - 2)) {
        *aborts = true;
        return kAyNull;
    }
    const long offset = static_cast<int16_t>(be16(d + field));
    if (offset == 0)
        return kAyNull;
    const auto at = static_cast<unsigned long>(field + offset);
    if (at > static_cast<unsigned long>(fileSize - minSize)) {
        // One byte more and a text would point at an empty string, which libgme takes as none.
        if (at == static_cast<unsigned long>(fileSize + 1 - minSize) && minSize != 1)
            walk->endMatters = true;
        return kAyNull;
    }
    return field + offset;
}

void ayText(size_t size, const uint8_t* d, long field, bool* aborts, AyWalk* walk) {
    const long at = ayTarget(size, d, field, 1, aborts, walk);
    if (at == kAyNull || static_cast<long>(size) - at >= kAyMaxText)
        return;
    if (std::memchr(d + at, 0, size - static_cast<size_t>(at)) == nullptr)
        walk->textRunsOff = true;
}

bool inside(size_t size, long at, long bytes) {
    return at >= 0 && bytes >= 0 && static_cast<unsigned long>(at) <= size &&
           static_cast<unsigned long>(bytes) <= size - static_cast<unsigned long>(at);
}

// Whether reading track's information or starting it makes libgme crash: an assertion on a
// pointer field, a read outside the file, or a data block copied from a null pointer.
bool ayTrackCrashes(const uint8_t* d, size_t size, long tracks, int track, AyWalk* walk) {
    bool aborts = false;
    const long entry = tracks + 4L * track;
    ayText(size, d, entry, &aborts, walk);
    const long info = ayTarget(size, d, entry + 2, 6, &aborts, walk);
    if (aborts || (info != kAyNull && !inside(size, info, 6)))
        return true;

    const long data = ayTarget(size, d, entry + 2, 14, &aborts, walk);
    if (data == kAyNull)
        return false; // libgme reports missing data
    if (!inside(size, data, 14))
        return true;
    const long moreData = ayTarget(size, d, data + 10, 6, &aborts, walk);
    long blocks = ayTarget(size, d, data + 12, 8, &aborts, walk);
    if (aborts)
        return true;
    if (moreData == kAyNull || blocks == kAyNull)
        return false;
    if (!inside(size, moreData, 6) || !inside(size, blocks, 8))
        return true;
    unsigned addr = be16(d + blocks);
    if (addr == 0)
        return false;
    for (;;) {
        blocks += 2;
        if (!inside(size, blocks, 2))
            return true;
        unsigned len = be16(d + blocks);
        blocks += 2;
        if (addr + len > 0x10000)
            len = 0x10000 - addr;
        const long in = ayTarget(size, d, blocks, 0, &aborts, walk);
        if (aborts || (in == kAyNull && len != 0))
            return true;
        if (in != kAyNull && static_cast<long>(size) - in < static_cast<long>(len))
            walk->endMatters = true; // libgme copies what the file holds of a cut block
        blocks += 2;
        if (static_cast<long>(size) - blocks == 7)
            walk->endMatters = true;
        if (static_cast<long>(size) - blocks < 8)
            return false;
        addr = be16(d + blocks);
        if (addr == 0)
            return false;
    }
}

// Marks the tracks that crash libgme; true when a zero byte should end the file, which stops
// libgme's copy of a text at the end of the file without changing anything else it does.
bool ayWalk(const uint8_t* d, size_t size, std::bitset<kMaxTracks>* out) {
    if (size < kAyHeaderSize || std::memcmp(d, "ZXAYEMUL", 8) != 0)
        return false;
    const int count = d[16] + 1;
    AyWalk walk;
    bool aborts = false;
    const long tracks = ayTarget(size, d, 18, 4L * count, &aborts, &walk);
    if (tracks == kAyNull)
        return false;                    // libgme refuses the file
    ayText(size, d, 12, &aborts, &walk); // author
    ayText(size, d, 14, &aborts, &walk); // comment
    for (int t = 0; t < count; ++t)
        if (ayTrackCrashes(d, size, tracks, t, &walk))
            (*out)[static_cast<size_t>(t)] = true; // count <= kMaxTracks; set() could throw
    return walk.textRunsOff && !walk.endMatters;
}

} // namespace

ZoCheckVerdict checkAy(const uint8_t* data, size_t size, uint32_t) {
    std::bitset<kMaxTracks> unsafe;
    ZoCheckVerdict verdict = ayWalk(data, size, &unsafe) ? ZoCheckVerdict::padded(data, size, 1)
                                                         : ZoCheckVerdict::play();
    verdict.unsafeSongs = unsafe;
    return verdict;
}

} // namespace zogme
