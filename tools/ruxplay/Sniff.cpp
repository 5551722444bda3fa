/*
 * Names the type of a game-music file from its opening bytes, and unwraps gzip data for code that
 * needs the contents. The path form of sniffType reads at most 64 KiB and passes it to the byte
 * form, which compares plain signatures first. For a gzip header it then inflates a bounded head,
 * looks for a tar archive inside and tries the signatures again on what it finds. unwrapGzip works
 * apart from these: it inflates the input into a growing buffer and picks the first regular file
 * out of a tar archive.
 */
#include "Sniff.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>

#include "gzfile/ZoTarHeader.h"

namespace ruxplay {

namespace {

// Enough for the headers of entries before an archive's first regular file (directories,
// extended headers) and that file's own first bytes.
constexpr size_t kHeadBytes = 64 * 1024;
constexpr size_t kTarBlock = 512;

std::string plainType(const uint8_t* data, size_t size) {
    struct Magic {
        const char* bytes;
        const char* type;
    };
    static const Magic magics[] = {
        {"ZXAYEMUL", "AY"}, {"GBS", "GBS"},   {"GYMX", "GYM"},        {"HESM", "HES"},
        {"KSCC", "KSS"},    {"KSSX", "KSS"},  {"NESM\x1A", "NSF"},    {"NSFE", "NSFE"},
        {"SAP\r", "SAP"},   {"SAP\n", "SAP"}, {"SNES-SPC700", "SPC"}, {"Vgm ", "VGM"},
    };
    for (const Magic& m : magics) {
        // The length comes from strlen, so a signature in the table cannot hold a zero byte. Data
        // shorter than a signature is passed over, not compared.
        const size_t n = std::strlen(m.bytes);
        if (size >= n && std::memcmp(data, m.bytes, n) == 0)
            return m.type;
    }
    return "";
}

// Read as the plug-in's gzip view reads it, so that the type shown is that of the member it
// plays.
bool readTarHeader(const uint8_t* data, zogme::ZoTarHeader* header) {
    // The copy means data need not be aligned; callers make sure first that a whole tar block is
    // there.
    std::memcpy(header, data, sizeof *header);
    return zogme::tarChecksumMatches(*header);
}

struct Member {
    size_t start = 0;
    size_t size = 0;
};

// The archive's first regular file within data (empty at the end when there is none in it);
// nullopt when data is no tar archive.
std::optional<Member> firstTarMember(const uint8_t* data, size_t size) {
    zogme::ZoTarHeader header;
    if (size < kTarBlock || !readTarHeader(data, &header))
        return std::nullopt;
    size_t at = 0;
    // A block whose checksum does not match ends the walk, as does a tail shorter than one block.
    while (at + kTarBlock <= size && readTarHeader(data + at, &header)) {
        const uint8_t type = header.typeFlag;
        const uint32_t length = zogme::tarOctal(header.size);
        at += kTarBlock;
        // Tar marks a regular file with '0' or, in older archives, a zero byte.
        if (type == '0' || type == 0)
            return Member{at, std::min<size_t>(length, size - at)};
        // Contents are padded to whole blocks: a length of 700 skips (700 + 511) / 512 * 512 =
        // 1024 bytes, a length of 0 skips none.
        at += (size_t{length} + kTarBlock - 1) / kTarBlock * kTarBlock;
    }
    // With start at the end of the data, sniffType has no bytes to compare and answers "unknown
    // (tar.gz)".
    return Member{size, 0};
}

std::vector<uint8_t> gunzipHead(const std::vector<uint8_t>& head) {
    std::vector<uint8_t> out(kHeadBytes);
    z_stream zs{};
    // Adding 16 to the window bits makes zlib expect a gzip wrapper, not a zlib one.
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK)
        return {};
    zs.next_in = const_cast<Bytef*>(head.data());
    zs.avail_in = static_cast<uInt>(head.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&zs, Z_SYNC_FLUSH);
    const size_t produced = out.size() - zs.avail_out;
    inflateEnd(&zs);
    // The head is usually cut off in mid-stream or fills the output, so Z_OK and Z_BUF_ERROR are
    // good results here.
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
        return {};
    out.resize(produced);
    return out;
}

} // namespace

std::string sniffType(const std::vector<uint8_t>& head) {
    std::string type = plainType(head.data(), head.size());
    if (!type.empty())
        return type;
    if (head.size() >= 2 && head[0] == 0x1F && head[1] == 0x8B) {
        const std::vector<uint8_t> inner = gunzipHead(head);
        if (const auto member = firstTarMember(inner.data(), inner.size())) {
            type = plainType(inner.data() + member->start, inner.size() - member->start);
            return (type.empty() ? "unknown" : type) + " (tar.gz)";
        }
        type = plainType(inner.data(), inner.size());
        return (type.empty() ? "unknown" : type) + " (gzip)";
    }
    return "unknown";
}

std::string sniffType(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> head(kHeadBytes);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    // A file shorter than the buffer sets the stream's fail bit, yet gcount still tells what
    // arrived.
    head.resize(static_cast<size_t>(in.gcount()));
    return sniffType(head);
}

std::optional<std::vector<uint8_t>> unwrapGzip(const uint8_t* data, size_t size) {
    if (size < 2 || data[0] != 0x1F || data[1] != 0x8B)
        return std::nullopt;
    z_stream zs{};
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK)
        return std::nullopt;
    std::vector<uint8_t> out(std::max<size_t>(size * 4, 64 * 1024));
    zs.next_in = const_cast<Bytef*>(data);
    zs.avail_in = static_cast<uInt>(std::min<size_t>(size, UINT32_MAX));
    int rc = Z_OK;
    size_t produced = 0;
    for (;;) {
        // A full buffer is doubled until it has reached 1 GiB; from 64 KiB that takes 14
        // doublings. The limit keeps a small input from inflating without bound.
        if (produced == out.size()) {
            if (out.size() >= (size_t{1} << 30)) {
                inflateEnd(&zs);
                return std::nullopt;
            }
            out.resize(out.size() * 2);
        }
        zs.next_out = out.data() + produced;
        zs.avail_out = static_cast<uInt>(std::min<size_t>(out.size() - produced, UINT32_MAX));
        rc = inflate(&zs, Z_SYNC_FLUSH);
        produced = static_cast<size_t>(zs.next_out - out.data());
        // Z_BUF_ERROR with room left: the input ended early; what came is kept.
        if (rc != Z_OK && !(rc == Z_BUF_ERROR && zs.avail_out == 0))
            break;
    }
    inflateEnd(&zs);
    if (rc != Z_STREAM_END && rc != Z_BUF_ERROR)
        return std::nullopt;
    out.resize(produced);
    // An archive without a regular file gives an empty vector, not nullopt.
    if (const auto member = firstTarMember(out.data(), out.size()))
        return std::vector<uint8_t>(out.begin() + static_cast<long>(member->start),
                                    out.begin() + static_cast<long>(member->start + member->size));
    return out;
}

} // namespace ruxplay
