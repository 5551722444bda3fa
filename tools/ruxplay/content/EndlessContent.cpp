#include "content/EndlessContent.h"

#include <algorithm>
#include <cstring>

#include "formats/ZoBytesRead.h"
#include "gzfile/ZoContentLimit.h"

namespace ruxplay {

namespace {

using zogme::le32;

bool startsWith(const uint8_t* data, size_t size, const char* magic) {
    const size_t n = std::strlen(magic);
    return size >= n && std::memcmp(data, magic, n) == 0;
}

// ID666: 0x1A at 0x23 says the tag is there; the song's length in seconds is the three bytes
// at 0xA9, as text or binary. Zero in either form is no length, for libgme and the plug-in
// alike (a fade counts only after a length).
bool hideSpcLength(std::vector<uint8_t>& bytes) {
    constexpr size_t kId666Flag = 0x23, kLength = 0xA9, kLengthBytes = 3;
    if (bytes.size() < kLength + kLengthBytes || bytes[kId666Flag] != 0x1A)
        return false;
    const auto field = bytes.begin() + kLength;
    if (std::all_of(field, field + kLengthBytes, [](uint8_t b) { return b == 0 || b == '0'; }))
        return false;
    std::fill(field, field + kLengthBytes, 0);
    return true;
}

// NSFE: chunks of a 32-bit size, a four-letter id and the data, after "NSFE". The `time`
// chunk gives the lengths; renamed to an id no reader knows, starting in lower case so that
// it is skipped as an optional chunk.
bool hideNsfeTimes(std::vector<uint8_t>& bytes) {
    bool hidden = false;
    for (size_t at = 4; at + 8 <= bytes.size();) {
        const uint32_t size = le32(&bytes[at]);
        uint8_t* id = &bytes[at + 4];
        if (std::memcmp(id, "NEND", 4) == 0)
            break;
        if (std::memcmp(id, "time", 4) == 0) {
            std::memcpy(id, "xime", 4);
            hidden = true;
        }
        if (size > bytes.size() - at - 8)
            break;
        at += 8 + size;
    }
    return hidden;
}

// SAP: text lines ended by CR LF up to the two 0xFF bytes of the binary part; a TIME line
// gives a song's length. Renamed, it is a tag no reader knows.
bool hideSapTimes(std::vector<uint8_t>& bytes) {
    bool hidden = false;
    size_t at = 0;
    while (at + 1 < bytes.size() && !(bytes[at] == 0xFF && bytes[at + 1] == 0xFF)) {
        size_t end = at;
        while (end < bytes.size() && bytes[end] != '\n')
            ++end;
        if (end - at >= 5 && std::memcmp(&bytes[at], "TIME", 4) == 0 &&
            (bytes[at + 4] == ' ' || bytes[at + 4] == '\t')) {
            bytes[at] = 'X';
            hidden = true;
        }
        at = end + 1;
    }
    return hidden;
}

} // namespace

std::optional<std::vector<uint8_t>> withoutSongLengths(const uint8_t* data, size_t size) {
    bool (*hide)(std::vector<uint8_t>&) = nullptr;
    if (startsWith(data, size, "SNES-SPC700"))
        hide = hideSpcLength;
    else if (startsWith(data, size, "NSFE"))
        hide = hideNsfeTimes;
    else if (startsWith(data, size, "SAP\r\n") || startsWith(data, size, "SAP\n"))
        hide = hideSapTimes;
    // Content the plug-in refuses for its size is not copied to be refused.
    if (hide == nullptr || size > zogme::kMaxContentSize)
        return std::nullopt;
    std::vector<uint8_t> bytes(data, data + size);
    if (!hide(bytes))
        return std::nullopt;
    return bytes;
}

} // namespace ruxplay
