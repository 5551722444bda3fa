/*
 * Turns byte vectors into gzip members and tar archives held wholly in memory, and back. Both
 * compressing functions share one single-call deflate helper and differ only in the flush they
 * pass. The tar writer appends header and data blocks to one growing buffer, which a caller closes
 * and then usually compresses. Failures in zlib surface as std::runtime_error, so a broken fixture
 * can't pass for a valid one.
 */
#include "GzArchives.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace zogme::gztest {

namespace {

constexpr size_t kBlock = 512;
// 15 is the largest deflate window, 32 KiB; adding 16 makes zlib write and expect a gzip wrapper
// instead of its own.
constexpr int kGzipWindowBits = 15 + 16;

Bytes deflateGzip(const Bytes& data, int level, int flush) {
    z_stream s{};
    if (deflateInit2(&s, level, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // deflate is called just once, so the output must fit at the first try; the extra 64 bytes
    // leave room for the marker a flush adds.
    Bytes out(deflateBound(&s, data.size()) + 64);
    s.next_in = const_cast<Bytef*>(data.data());
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&s, flush);
    const size_t written = out.size() - s.avail_out;
    deflateEnd(&s);
    // Only Z_FINISH reports Z_STREAM_END; a completed flush returns Z_OK, so success depends on
    // the mode.
    if (rc != (flush == Z_FINISH ? Z_STREAM_END : Z_OK) || s.avail_in != 0)
        throw std::runtime_error("deflate");
    out.resize(written);
    return out;
}

void putOctal(uint8_t* field, size_t width, uint64_t value, bool oldStyle) {
    char text[32];
    if (oldStyle) // e.g. "   1750 \0": right-aligned, a space and a NUL after the digits
        std::snprintf(text, sizeof text, "%*llo ", static_cast<int>(width - 2),
                      static_cast<unsigned long long>(value));
    else
        std::snprintf(text, sizeof text, "%0*llo", static_cast<int>(width - 1),
                      static_cast<unsigned long long>(value));
    // The terminator isn't copied: 1000 in an 8-byte field gives the seven characters 0001750, and
    // the last byte stays zero from the caller's cleared header.
    std::memcpy(field, text, std::min(std::strlen(text), width));
}

} // namespace

Bytes gzip(const Bytes& data, int level) {
    return deflateGzip(data, level, Z_FINISH);
}

Bytes gzipUnfinished(const Bytes& data) {
    return deflateGzip(data, 9, Z_FULL_FLUSH);
}

Bytes withTrailerSize(Bytes member, uint32_t size) {
    const size_t at = member.size() - 4;
    for (int i = 0; i < 4; ++i)
        member[at + i] = static_cast<uint8_t>(size >> (8 * i));
    return member;
}

Bytes gunzip(const Bytes& member) {
    z_stream s{};
    if (inflateInit2(&s, kGzipWindowBits) != Z_OK)
        throw std::runtime_error("inflateInit2");
    s.next_in = const_cast<Bytef*>(member.data());
    s.avail_in = static_cast<uInt>(member.size());
    Bytes out;
    uint8_t chunk[65536];
    int rc = Z_OK;
    // Truncated input ends the loop too, since inflate returns Z_BUF_ERROR once it can make no
    // progress, and the check below then throws.
    while (rc == Z_OK) {
        s.next_out = chunk;
        s.avail_out = sizeof chunk;
        rc = inflate(&s, Z_NO_FLUSH);
        out.insert(out.end(), chunk, chunk + (sizeof chunk - s.avail_out));
    }
    inflateEnd(&s);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("inflate");
    return out;
}

Bytes noise(size_t size, uint32_t seed) {
    Bytes out(size);
    // The + 1 lets seed 0 start from 1; a zero state would stay zero through every xorshift step.
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x >> 24);
    }
    return out;
}

Bytes pattern(size_t size) {
    Bytes out(size);
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<uint8_t>(i % 251);
    return out;
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes slice(const Bytes& data, size_t from, size_t size) {
    return Bytes(data.begin() + static_cast<std::ptrdiff_t>(from),
                 data.begin() + static_cast<std::ptrdiff_t>(from + size));
}

TarWriter& TarWriter::add(Entry e) {
    uint8_t h[kBlock] = {};
    std::memcpy(h, e.name.data(), std::min<size_t>(e.name.size(), 99));
    // The claim changes only the header; the data appended below keeps its real length.
    const uint64_t size = e.claimedSize >= 0 ? static_cast<uint64_t>(e.claimedSize) : e.data.size();
    putOctal(h + 100, 8, e.type == '5' ? 0755 : 0644, e.oldStyle);
    putOctal(h + 108, 8, 1000, e.oldStyle);
    putOctal(h + 116, 8, 1000, e.oldStyle);
    putOctal(h + 124, 12, size, e.oldStyle);
    putOctal(h + 136, 12, 1700000000, e.oldStyle);
    h[156] = e.oldStyle && e.type == '0' ? 0 : static_cast<uint8_t>(e.type);
    if (!e.oldStyle) {
        std::memcpy(h + 257, "ustar", 6);
        std::memcpy(h + 263, "00", 2);
    }
    // The checksum is summed with its own eight bytes taken as spaces, so this must precede the
    // loop and follow every other field.
    std::memset(h + 148, ' ', 8);
    uint32_t sum = 0;
    for (uint8_t b : h)
        sum += b;
    if (e.badChecksum)
        ++sum;
    if (e.oldStyle) { // "  12345\0 " as old tar wrote it: digits, NUL, space
        std::snprintf(reinterpret_cast<char*>(h + 148), 8, "%6o", sum);
        h[155] = ' ';
    } else {
        std::snprintf(reinterpret_cast<char*>(h + 148), 8, "%06o", sum);
        h[155] = ' ';
    }
    out_.insert(out_.end(), h, h + kBlock);
    out_.insert(out_.end(), e.data.begin(), e.data.end());
    // Rounds up to a whole block: a header and 700 bytes make 1212, padded to 1536. Without it the
    // next header would start off a block boundary.
    if (!e.unpadded)
        out_.resize((out_.size() + kBlock - 1) / kBlock * kBlock, 0);
    return *this;
}

Bytes TarWriter::finish() const {
    // Works on a copy, so more entries can be added after finishing.
    Bytes out = out_;
    out.resize(out.size() + 2 * kBlock, 0);
    return out;
}

} // namespace zogme::gztest
