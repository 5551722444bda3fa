#include "BenchInputs.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "GmeFixtures.h"

namespace zogme::bench {

namespace {

constexpr size_t kTarBlock = 512;

void writeOctal(uint8_t* field, size_t width, uint64_t value) {
    // width - 1 digits and a terminating zero byte, as ustar writers do.
    std::snprintf(reinterpret_cast<char*>(field), width, "%0*llo", static_cast<int>(width - 1),
                  static_cast<unsigned long long>(value));
}

void appendEntry(Bytes& out, const std::string& name, char type, const Bytes& data) {
    uint8_t header[kTarBlock] = {};
    std::memcpy(header, name.data(), std::min<size_t>(name.size(), 100));
    writeOctal(header + 100, 8, type == '5' ? 0755 : 0644);
    writeOctal(header + 108, 8, 1000);
    writeOctal(header + 116, 8, 1000);
    writeOctal(header + 124, 12, data.size());
    writeOctal(header + 136, 12, 1700000000);
    header[156] = static_cast<uint8_t>(type);
    std::memcpy(header + 257, "ustar", 6);
    std::memcpy(header + 263, "00", 2);
    std::memset(header + 148, ' ', 8);
    unsigned sum = 0;
    for (uint8_t b : header)
        sum += b;
    std::snprintf(reinterpret_cast<char*>(header + 148), 8, "%06o", sum);
    header[155] = ' ';
    out.insert(out.end(), header, header + kTarBlock);
    out.insert(out.end(), data.begin(), data.end());
    out.resize((out.size() + kTarBlock - 1) / kTarBlock * kTarBlock, 0);
}

// Extended-header records of the kind pax writes, varied from entry to entry so that deflate
// has real work to do.
Bytes paxRecords(uint32_t entry, uint32_t& seed) {
    std::string text;
    while (text.size() < 1400) {
        seed = seed * 1664525u + 1013904223u;
        char record[96];
        std::snprintf(record, sizeof record, "path=music/set%04u/track%08x.spc\nmtime=%u.%06u\n",
                      entry, seed, 1700000000u + (seed >> 12), seed & 0xFFFFF);
        text += record;
    }
    return Bytes(text.begin(), text.end());
}

} // namespace

Bytes gzip(const Bytes& data) {
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    Bytes out(deflateBound(&z, static_cast<uLong>(data.size())) + 32);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("deflate did not finish");
    return out;
}

uint32_t gzipTrailerSize(const Bytes& member) {
    const uint8_t* p = member.data() + member.size() - 4;
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

const LargeVgz& largeVgz(LargeContent content) {
    static const LargeVgz fixture = [] {
        LargeVgz v;
        v.vgm = fixtures::vgmLarge(kLargeVgmBytes);
        v.vgz = gzip(v.vgm);
        return v;
    }();
    static const LargeVgz varied = [] {
        LargeVgz v;
        v.vgm = fixtures::vgmLarge(kLargeVgmBytes);
        // The fixture's stream is "50 90 70" per sample (volume of tone 0, wait one sample)
        // after the 0x40-byte header; give each group its own volume.
        uint32_t seed = 1;
        for (size_t i = 0x40; i + 2 < v.vgm.size(); ++i) {
            if (v.vgm[i] == 0x50 && v.vgm[i + 1] == 0x90 && v.vgm[i + 2] == 0x70) {
                seed = seed * 1664525u + 1013904223u;
                v.vgm[i + 1] = static_cast<uint8_t>(0x90 | (seed >> 28));
                i += 2;
            }
        }
        v.vgz = gzip(v.vgm);
        return v;
    }();
    return content == LargeContent::Fixture ? fixture : varied;
}

TarArchive tarWithMemberAfter(size_t bytesBefore) {
    TarArchive a;
    a.member = fixtures::vgm();
    Bytes tar;
    uint32_t seed = 12345;
    for (uint32_t i = 0; tar.size() < bytesBefore; ++i) {
        char dir[32];
        std::snprintf(dir, sizeof dir, "music/set%04u/", i);
        appendEntry(tar, dir, '5', {});
        appendEntry(tar, "PaxHeaders/track", 'x', paxRecords(i, seed));
        a.entriesBefore += 2;
    }
    a.bytesBefore = tar.size() + kTarBlock;
    appendEntry(tar, "music/song.vgm", '0', a.member);
    appendEntry(tar, "music/other.vgm", '0', a.member);
    tar.resize(tar.size() + 2 * kTarBlock, 0);
    a.gz = gzip(tar);
    return a;
}

size_t inflateToBuffer(const Bytes& member, uint8_t** buffer) {
    *buffer = nullptr;
    const uint32_t size = gzipTrailerSize(member);
    auto* out = static_cast<uint8_t*>(std::malloc(size));
    if (out == nullptr)
        return 0;
    z_stream z{};
    if (inflateInit2(&z, 15 + 32) != Z_OK) {
        std::free(out);
        return 0;
    }
    z.next_in = const_cast<Bytef*>(member.data());
    z.avail_in = static_cast<uInt>(member.size());
    z.next_out = out;
    z.avail_out = size;
    inflate(&z, Z_FINISH);
    const size_t produced = z.total_out;
    inflateEnd(&z);
    *buffer = out;
    return produced;
}

} // namespace zogme::bench
