#include "Sniff.h"

#include <zlib.h>

#include <cstring>
#include <fstream>

namespace ruxplay {

namespace {

constexpr size_t kHeadBytes = 4096;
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
        const size_t n = std::strlen(m.bytes);
        if (size >= n && std::memcmp(data, m.bytes, n) == 0)
            return m.type;
    }
    return "";
}

bool isTar(const uint8_t* data, size_t size) {
    return size >= kTarBlock && std::memcmp(data + 257, "ustar", 5) == 0;
}

std::vector<uint8_t> gunzipHead(const std::vector<uint8_t>& head) {
    std::vector<uint8_t> out(kTarBlock + 64);
    z_stream zs{};
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK)
        return {};
    zs.next_in = const_cast<Bytef*>(head.data());
    zs.avail_in = static_cast<uInt>(head.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&zs, Z_SYNC_FLUSH);
    const size_t produced = out.size() - zs.avail_out;
    inflateEnd(&zs);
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
        if (isTar(inner.data(), inner.size())) {
            type = plainType(inner.data() + kTarBlock, inner.size() - kTarBlock);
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
    head.resize(static_cast<size_t>(in.gcount()));
    return sniffType(head);
}

} // namespace ruxplay
