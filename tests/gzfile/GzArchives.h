// Builders of gzip members and tar archives for the gzip view's tests, written with zlib and a
// small tar writer of our own so that every odd header a real archiver may produce can be
// made on purpose.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zogme::gztest {

using Bytes = std::vector<uint8_t>;

// A single gzip member holding data.
Bytes gzip(const Bytes& data, int level = 9);
// A gzip member whose deflate data ends, byte-aligned, right after `data` (a full flush) with
// no final block, trailer or anything else.
Bytes gzipUnfinished(const Bytes& data);
// Rewrites the member's trailer size (the last 4 bytes).
Bytes withTrailerSize(Bytes member, uint32_t size);

// The first deflated member of a gzip file, decompressed with zlib's own gzip reader.
Bytes gunzip(const Bytes& member);

// Bytes from a fixed pseudo-random sequence: they do not compress.
Bytes noise(size_t size, uint32_t seed = 1);
// Bytes that compress well and differ at every offset modulo 251.
Bytes pattern(size_t size);

Bytes concat(Bytes a, const Bytes& b);
Bytes slice(const Bytes& data, size_t from, size_t size);

// Writes tar entries one after another, each a 512-byte header and its data padded to 512.
class TarWriter {
public:
    struct Entry {
        std::string name;
        char type = '0';
        Bytes data;
        // The size the header claims; by default data.size().
        int64_t claimedSize = -1;
        // Pre-POSIX layout: no ustar magic or version, numbers as old tar wrote them
        // (space-padded octal).
        bool oldStyle = false;
        // Stores a checksum one off the right one.
        bool badChecksum = false;
        // Leaves out the padding after the data (for a truncated archive).
        bool unpadded = false;
    };

    TarWriter& add(Entry entry);
    TarWriter& file(const std::string& name, Bytes data) {
        return add({name, '0', std::move(data)});
    }
    TarWriter& directory(const std::string& name) { return add({name, '5', {}}); }
    // The archive so far, closed by the two zero blocks an archive ends with.
    Bytes finish() const;
    // The archive so far without the closing blocks.
    const Bytes& bytes() const { return out_; }

private:
    Bytes out_;
};

} // namespace zogme::gztest
