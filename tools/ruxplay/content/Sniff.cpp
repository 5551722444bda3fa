#include "content/Sniff.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "HostGunzip.h"
#include "formats/ZoGzipMagic.h"
#include "gzfile/ZoContentLimit.h"
#include "gzfile/ZoTarHeader.h"
#include "system/FdIo.h"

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
        const size_t n = std::strlen(m.bytes);
        if (size >= n && std::memcmp(data, m.bytes, n) == 0)
            return m.type;
    }
    return "";
}

struct Member {
    size_t start = 0;
    size_t size = 0;
};

// The archive's first regular file within data, found as the plug-in's gzip view finds the
// member it plays (empty at the end when there is none in it); nullopt when data is no tar
// archive.
std::optional<Member> firstTarMember(const uint8_t* data, size_t size) {
    size_t at = 0;
    zogme::ZoTarHeader header;
    auto nextHeader = [&]() -> const zogme::ZoTarHeader* {
        if (at > size || size - at < kTarBlock)
            return nullptr;
        std::memcpy(&header, data + at, sizeof header);
        at += kTarBlock;
        return &header;
    };
    auto skip = [&](uint64_t n) { at = static_cast<size_t>(std::min<uint64_t>(at + n, size + 1)); };
    const zogme::ZoTarFind find = zogme::findFirstTarFile(nextHeader, skip);
    if (!find.archive)
        return std::nullopt;
    if (!find.found)
        return Member{size, 0};
    return Member{at, static_cast<size_t>(std::min<uint64_t>(find.size, size - at))};
}

std::vector<uint8_t> gunzipHead(const std::vector<uint8_t>& head) {
    std::vector<uint8_t> out(kHeadBytes);
    bool intact = false;
    out.resize(ruxhost::gunzipInto(head.data(), head.size(), out.data(), out.size(), &intact));
    if (!intact)
        return {};
    return out;
}

} // namespace

std::string sniffType(const std::vector<uint8_t>& head) {
    std::string type = plainType(head.data(), head.size());
    if (!type.empty())
        return type;
    if (zogme::isGzipMagic(head.data(), head.size())) {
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

namespace {

std::vector<uint8_t> fileHead(const std::string& path) {
    // Sized to the file: every command sniffs each file it opens, and most files are far
    // smaller than the 64 KiB looked at, whose fresh pages would cost more than the read.
    // Without waiting for a FIFO's writer; only a regular file is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return {};
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return {};
    }
    const size_t want = std::min(kHeadBytes, static_cast<size_t>(st.st_size));
    std::vector<uint8_t> head(want);
    size_t got = 0;
    while (got < want) {
        const ssize_t n = readSome(fd, head.data() + got, want - got);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    head.resize(got);
    return head;
}

} // namespace

std::string sniffType(const std::string& path) {
    return sniffType(fileHead(path));
}

std::vector<uint8_t> contentHead(const std::string& path) {
    std::vector<uint8_t> head = fileHead(path);
    if (!zogme::isGzipMagic(head.data(), head.size()))
        return head;
    std::vector<uint8_t> inner = gunzipHead(head);
    if (const auto member = firstTarMember(inner.data(), inner.size()))
        inner.erase(inner.begin(), inner.begin() + static_cast<long>(member->start));
    return inner;
}

std::optional<std::vector<uint8_t>> unwrapGzip(const uint8_t* data, size_t size) {
    if (!zogme::isGzipMagic(data, size))
        return std::nullopt;
    auto inflated = ruxhost::gunzipUpTo(data, size, static_cast<size_t>(zogme::kMaxContentSize));
    if (!inflated)
        return std::nullopt;
    const std::vector<uint8_t>& out = *inflated;
    if (const auto member = firstTarMember(out.data(), out.size()))
        return std::vector<uint8_t>(out.begin() + static_cast<long>(member->start),
                                    out.begin() + static_cast<long>(member->start + member->size));
    return inflated;
}

} // namespace ruxplay
