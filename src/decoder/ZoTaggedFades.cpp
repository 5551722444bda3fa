#include "decoder/ZoTaggedFades.h"

#include <cstring>

namespace zogme {

namespace {

uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

int32_t asFade(int64_t ms) {
    return ms > 0 && ms <= ZoTaggedFades::kMaxFadeMs ? static_cast<int32_t>(ms) : -1;
}

// ID666 keeps the fade at 0xAC either as up to five ASCII digits (then NULs up to 0xB0) or,
// in the binary form, as a 32-bit count followed by the artist at 0xB0. Nothing else marks
// the form, so it is text only when all five bytes read as text.
constexpr size_t kId666Flag = 0x23;
constexpr uint8_t kNoId666 = 0x1B;
constexpr size_t kId666Fade = 0xAC;
constexpr size_t kId666FadeDigits = 5;

int64_t id666Fade(const uint8_t* data, size_t size) {
    if (size < kId666Fade + kId666FadeDigits || data[kId666Flag] == kNoId666)
        return -1;
    const uint8_t* field = data + kId666Fade;
    int64_t digits = 0;
    bool ended = false;
    for (size_t i = 0; i < kId666FadeDigits; ++i) {
        const uint8_t c = field[i];
        if (!ended && c >= '0' && c <= '9')
            digits = digits * 10 + (c - '0');
        else if (c == 0)
            ended = true;
        else
            return le32(field);
    }
    return digits;
}

// The xid6 chunk after the RAM image: sub-chunks of id, type, 16-bit data (or the length of
// the data that follows when type is not 0), each meant to end on a 4-byte boundary. Some
// files leave out the padding, so only zero bytes count as padding.
constexpr size_t kXid6At = 0x10200;
constexpr uint8_t kXid6Fade = 0x33;
constexpr uint32_t kXid6TicksPerMs = 64;

int64_t xid6Fade(const uint8_t* data, size_t size) {
    if (size < kXid6At + 8 || std::memcmp(data + kXid6At, "xid6", 4) != 0)
        return -1;
    const uint8_t* begin = data + kXid6At;
    const uint8_t* in = begin + 8;
    size_t left = size - kXid6At - 8;
    if (le32(begin + 4) < left)
        left = le32(begin + 4);
    const uint8_t* end = in + left;
    int64_t fade = -1;
    while (end - in >= 4) {
        const uint8_t id = in[0];
        const uint8_t type = in[1];
        const uint16_t value = le16(in + 2);
        const size_t length = type != 0 ? value : 0;
        in += 4;
        if (length > static_cast<size_t>(end - in))
            break;
        if (id == kXid6Fade && type != 0 && length >= 4)
            fade = le32(in) / kXid6TicksPerMs;
        in += length;
        const uint8_t* unpadded = in;
        while (((in - begin) & 3) != 0 && in < end) {
            if (*in++ != 0) {
                in = unpadded;
                break;
            }
        }
    }
    return fade;
}

} // namespace

void ZoTaggedFades::read(gme_type_t type, const uint8_t* data, size_t size) {
    fades_.fill(-1);
    covers_ = false;
    if (data == nullptr)
        return;
    // libgme tells an NSFE from its first four bytes, as this does (which spares importing
    // one more of its type objects).
    if (type == gme_spc_type) {
        covers_ = true;
        readSpc(data, size);
    } else if (size >= 4 && std::memcmp(data, "NSFE", 4) == 0) {
        covers_ = true;
        readNsfe(data, size);
    }
}

// The extended tag, where present, is the more precise of the two.
void ZoTaggedFades::readSpc(const uint8_t* data, size_t size) {
    const int64_t extended = xid6Fade(data, size);
    fades_[0] = asFade(extended >= 0 ? extended : id666Fade(data, size));
}

// Chunks of a 32-bit size, a 4-character id and the body, up to NEND. The fade chunk holds one
// signed 32-bit value per track (-1: none given) and, like the time chunk, is indexed through
// the playlist when there is one. The last chunk of an id wins.
void ZoTaggedFades::readNsfe(const uint8_t* data, size_t size) {
    const uint8_t* fade = nullptr;
    size_t fadeCount = 0;
    const uint8_t* playlist = nullptr;
    size_t playlistSize = 0;
    for (size_t at = 4; size - at >= 8;) {
        const uint32_t length = le32(data + at);
        const uint8_t* id = data + at + 4;
        at += 8;
        if (length > size - at)
            break;
        if (std::memcmp(id, "fade", 4) == 0) {
            fade = data + at;
            fadeCount = length / 4;
        } else if (std::memcmp(id, "plst", 4) == 0) {
            playlist = data + at;
            playlistSize = length;
        } else if (std::memcmp(id, "NEND", 4) == 0) {
            break;
        }
        at += length;
    }
    if (fade == nullptr)
        return;
    for (size_t track = 0; track < fades_.size(); ++track) {
        const size_t entry = track < playlistSize ? playlist[track] : track;
        if (entry < fadeCount)
            fades_[track] = asFade(static_cast<int32_t>(le32(fade + 4 * entry)));
    }
}

} // namespace zogme
