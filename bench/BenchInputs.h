// Inputs the benchmarks share, built once per run: gzip members written with zlib, a large
// VGZ and gzip-compressed tar archives with the wanted member far from the start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zogme::bench {

using Bytes = std::vector<uint8_t>;

// The gzip trailer's uncompressed size.
uint32_t gzipTrailerSize(const Bytes& member);

// A VGZ whose VGM decompresses to at least 8 MiB. The fixture's own large VGM repeats one
// command group and deflates about 1000 to 1, so zlib has almost nothing to do; the varied one
// sets a different volume before every sample, which leaves deflate about 4 to 1, closer to
// real VGZ files.
enum class LargeContent { Fixture, Varied };
struct LargeVgz {
    Bytes vgm;
    Bytes vgz;
};
const LargeVgz& largeVgz(LargeContent content);
inline constexpr size_t kLargeVgmBytes = size_t{8} << 20;

// A gzip-compressed tar archive in which a small VGM (the first regular file) follows at least
// bytesBefore bytes of other entries: directories, and extended headers that carry data.
struct TarArchive {
    Bytes gz;
    Bytes member;
    uint64_t bytesBefore = 0; // offset of the member's data in the archive
    uint32_t entriesBefore = 0;
};
TarArchive tarWithMemberAfter(size_t bytesBefore);

// What the direct path does with a gzip member: zlib inflates all of it into one buffer, of
// the trailer's size, allocated uninitialised. Returns the bytes produced; buffer is then owned
// by the caller (std::free).
size_t inflateToBuffer(const Bytes& member, uint8_t** buffer);

} // namespace zogme::bench
