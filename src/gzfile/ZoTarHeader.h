// The 512-byte header block of a tar archive entry and the few fields the gzip view reads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zogme {

struct ZoTarHeader {
    uint8_t name[100];
    uint8_t mode[8];
    uint8_t uid[8];
    uint8_t gid[8];
    uint8_t size[12];
    uint8_t mtime[12];
    uint8_t checksum[8];
    uint8_t typeFlag;
    uint8_t linkName[100];
    uint8_t magic[6];
    uint8_t version[2];
    uint8_t userName[32];
    uint8_t groupName[32];
    uint8_t deviceMajor[8];
    uint8_t deviceMinor[8];
    uint8_t prefix[155];
    uint8_t padding[12];
};
static_assert(sizeof(ZoTarHeader) == 512, "a tar header is one 512-byte block");
static_assert(offsetof(ZoTarHeader, size) == 124, "size field");
static_assert(offsetof(ZoTarHeader, checksum) == 148, "checksum field");
static_assert(offsetof(ZoTarHeader, typeFlag) == 156, "type flag");
static_assert(offsetof(ZoTarHeader, magic) == 257, "ustar magic");

// An octal field as tar writers really fill it: spaces anywhere are skipped, and the number
// ends at the first byte that is neither a digit nor a space (NUL, or a byte of 0x80 and up,
// included). The value wraps at 32 bits.
template <size_t N> uint32_t tarOctal(const uint8_t (&field)[N]) {
    uint32_t value = 0;
    for (uint8_t c : field) {
        if (c == ' ')
            continue;
        if (c < '0' || c > '7')
            break;
        value = value * 8 + static_cast<uint32_t>(c - '0');
    }
    return value;
}

// The header is recognised by its checksum alone (the sum of all bytes, the checksum field
// counted as spaces), so pre-POSIX archives without the ustar magic are accepted too.
inline bool tarChecksumMatches(const ZoTarHeader& header) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&header);
    // Every byte, then the checksum field's own bytes swapped for spaces: a loop without a
    // branch, which the compiler vectorises (a tar walk checks one header per entry). At most
    // 512 * 255, so nothing wraps.
    uint32_t sum = 0;
    for (size_t i = 0; i < sizeof(ZoTarHeader); ++i)
        sum += bytes[i];
    for (uint8_t c : header.checksum)
        sum = sum - c + uint32_t{' '};
    return sum == tarOctal(header.checksum);
}

// Type '0', or NUL from old archives, is a regular file.
inline bool tarIsRegularFile(const ZoTarHeader& header) {
    return header.typeFlag == '0' || header.typeFlag == 0;
}

// Where a walk to an archive's first regular file stopped.
struct ZoTarFind {
    bool archive = false; // the content starts with a tar header
    bool found = false;   // a regular file's header was read: its data follows
    uint64_t size = 0;    // that file's size as its header gives it
};

// Walks a tar archive entry by entry to its first regular file, as the plug-in plays it.
// nextHeader() gives the next 512-byte block (null where the content ends before one);
// skip(n) passes the n bytes of an entry's data and padding. Any block that is no header ends
// the walk: an archive without a regular file before it has none.
template <class NextHeader, class Skip>
ZoTarFind findFirstTarFile(NextHeader&& nextHeader, Skip&& skip) {
    constexpr uint64_t kBlock = sizeof(ZoTarHeader);
    ZoTarFind find;
    while (const ZoTarHeader* header = nextHeader()) {
        if (!tarChecksumMatches(*header))
            break;
        find.archive = true;
        const uint64_t size = tarOctal(header->size);
        if (tarIsRegularFile(*header)) {
            find.found = true;
            find.size = size;
            break;
        }
        skip((size + kBlock - 1) / kBlock * kBlock);
    }
    return find;
}

} // namespace zogme
