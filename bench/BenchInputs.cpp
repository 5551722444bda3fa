/*
 * Builds the benchmark inputs in memory: a large VGM in two variants, gzipped once and kept for
 * the process, and a tar archive made afresh by each call. Variation comes from a generator with
 * fixed seeds, so its values repeat from run to run. Inflating sizes its buffer from the last four
 * bytes of the gzip member.
 */
#include "BenchInputs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "GmeFixtures.h"
#include "GzArchives.h"

namespace zogme::bench {

namespace {

constexpr size_t kTarBlock = 512;

// Extended-header records of the kind pax writes, varied from entry to entry so that deflate
// has real work to do.
Bytes paxRecords(uint32_t entry, uint32_t& seed) {
    std::string text;
    // A record takes 61 or 62 bytes while entry has four digits, so 23 of them pass 1400, which
    // fills three 512-byte tar blocks once padded. The caller's seed advances, so the next entry
    // continues the sequence.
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

// zlib's default level, as gzip writes them.
constexpr int kGzipLevel = 6;

uint32_t gzipTrailerSize(const Bytes& member) {
    // Little-endian, and member must hold at least four bytes: 00 00 80 00 reads as 8 MiB.
    const uint8_t* p = member.data() + member.size() - 4;
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

const LargeVgz& largeVgz(LargeContent content) {
    static const LargeVgz fixture = [] {
        LargeVgz v;
        v.vgm = fixtures::vgmLarge(kLargeVgmBytes);
        v.vgz = gztest::gzip(v.vgm, kGzipLevel);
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
                // The seed's top four bits choose the volume, 0x90 to 0x9F. Together with the
                // loop's own step, the skip below passes the whole three-byte group.
                v.vgm[i + 1] = static_cast<uint8_t>(0x90 | (seed >> 28));
                i += 2;
            }
        }
        v.vgz = gztest::gzip(v.vgm, kGzipLevel);
        return v;
    }();
    return content == LargeContent::Fixture ? fixture : varied;
}

TarArchive tarWithMemberAfter(size_t bytesBefore) {
    TarArchive a;
    a.member = fixtures::vgm();
    gztest::TarWriter tar;
    uint32_t seed = 12345;
    for (uint32_t i = 0; tar.bytes().size() < bytesBefore; ++i) {
        char dir[32];
        std::snprintf(dir, sizeof dir, "music/set%04u/", i);
        tar.directory(dir);
        tar.add({"PaxHeaders/track", 'x', paxRecords(i, seed)});
        a.entriesBefore += 2;
    }
    // The member's own header is written next, so its data starts one block past the current end.
    // A request of 0 gives 512, with no entries before it.
    a.bytesBefore = tar.bytes().size() + kTarBlock;
    tar.file("music/song.vgm", a.member);
    tar.file("music/other.vgm", a.member);
    a.gz = gztest::gzip(tar.finish(), kGzipLevel);
    return a;
}

size_t inflateToBuffer(const Bytes& member, uint8_t** buffer) {
    *buffer = nullptr;
    const uint32_t size = gzipTrailerSize(member);
    auto* out = static_cast<uint8_t*>(std::malloc(size));
    if (out == nullptr)
        return 0;
    *buffer = out;
    return gztest::gunzipInto(member.data(), member.size(), out, size);
}

} // namespace zogme::bench
