#include "decoder/ZoTaggedTimes.h"

#include <cstring>

#include "decoder/GmeHandles.h"
#include "formats/ZoBytesRead.h"

namespace zogme {

namespace {

int32_t asFade(int64_t ms) {
    return ms > 0 && ms <= ZoTaggedTimes::kMaxFadeMs ? static_cast<int32_t>(ms) : -1;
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

// A SAP time from in to end; -1 when it does not read as one. *loops: LOOP follows it.
int32_t sapTime(const uint8_t* in, const uint8_t* end, bool* loops) {
    auto digit = [&in, end] { return in < end && *in >= '0' && *in <= '9'; };
    auto spaces = [&in, end] {
        while (in < end && *in == ' ')
            ++in;
    };
    spaces();
    int64_t minutes = 0;
    int count = 0;
    for (; digit() && count < ZoTaggedTimes::kMaxSapMinuteDigits; ++count)
        minutes = minutes * 10 + (*in++ - '0');
    if (count == 0 || digit() || in == end || *in++ != ':')
        return -1;
    int64_t seconds = 0;
    for (count = 0; digit() && count < 2; ++count)
        seconds = seconds * 10 + (*in++ - '0');
    if (count != 2 || seconds > 59 || digit())
        return -1;
    int64_t ms = 0;
    if (in < end && *in == '.') {
        ++in;
        int64_t scale = 100;
        for (count = 0; digit() && count < 3; ++count, scale /= 10)
            ms += (*in++ - '0') * scale;
        if (count == 0 || digit())
            return -1;
    }
    spaces();
    *loops = end - in >= 4 && std::memcmp(in, "LOOP", 4) == 0;
    if (*loops)
        in += 4;
    spaces();
    if (in != end)
        return -1;
    const int64_t total = (minutes * 60 + seconds) * 1000 + ms;
    return total > 0 ? static_cast<int32_t>(total) : -1;
}

} // namespace

void ZoTaggedTimes::clear() {
    fades_.fill(-1);
    lengths_.fill(-1);
    loops_.fill(false);
    coversFades_ = false;
}

void ZoTaggedTimes::read(gme_type_t type, const uint8_t* data, size_t size) {
    clear();
    if (data == nullptr)
        return;
    // libgme tells an NSFE and a SAP from their first bytes, as this does (which spares
    // importing more of its type objects).
    if (type == gme_spc_type) {
        coversFades_ = true;
        readSpc(data, size);
    } else if (size >= 4 && std::memcmp(data, "NSFE", 4) == 0) {
        coversFades_ = true;
        readNsfe(data, size);
    } else if (size >= 4 && std::memcmp(data, "SAP\r", 4) == 0) {
        readSap(data, size);
    }
}

ZoSongTimes ZoTaggedTimes::songTimes(const gme_info_t& t, int track) const {
    ZoSongTimes s;
    int64_t length = t.length;
    if (t.intro_length >= 0 && t.loop_length >= 0) {
        // Summed in 32 bits, as the host's other decoders do.
        s.duration = static_cast<int32_t>(static_cast<uint32_t>(t.intro_length) +
                                          static_cast<uint32_t>(t.loop_length));
        s.loop = t.loop_length;
    } else if (t.length >= 0) {
        s.duration = t.length;
    } else if (lengthMs(track) > 0) {
        // libgme gives a SAP no times; its time line does. A looping song's time is where it
        // repeats, and where in it the repeat starts is not told: the whole song is the loop.
        s.duration = lengthMs(track);
        if (loops(track))
            s.loop = s.duration;
        else
            length = s.duration;
    } else if (t.loop_length >= 0) {
        s.loop = t.loop_length;
    }
    // A tagged fade is played after the song's length, so it counts only where there is one.
    const int tagged = length > 0 ? fadeMs(track) : -1;
    const int fade = coversFades_ ? tagged : gmeFadeLength(t);
    s.fade = fade >= 0 ? fade : -1;
    s.fadeStart = tagged > 0 ? length : -1;
    return s;
}

// The extended tag, where present, is the more precise of the two.
void ZoTaggedTimes::readSpc(const uint8_t* data, size_t size) {
    const int64_t extended = xid6Fade(data, size);
    fades_[0] = asFade(extended >= 0 ? extended : id666Fade(data, size));
}

// Chunks of a 32-bit size, a 4-character id and the body, up to NEND. The fade chunk holds one
// signed 32-bit value per track (-1: none given) and, like the time chunk, is indexed through
// the playlist when there is one. The last chunk of an id wins.
void ZoTaggedTimes::readNsfe(const uint8_t* data, size_t size) {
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

// The text header: lines of a tag and its value, each ended by CR LF, up to the FF FF that
// starts the binary part. Each TIME line gives the next song's time, "m:ss", "mm:ss.x" up to
// "mmm:ss.xxx" (tenths, hundredths or thousandths), then LOOP when the song repeats from there;
// a line that does not read as a time leaves its song without one.
void ZoTaggedTimes::readSap(const uint8_t* data, size_t size) {
    const size_t end = size < kMaxSapText ? size : kMaxSapText;
    int song = 0;
    for (size_t at = 0; at < end && song < kMaxTracks;) {
        if (data[at] == 0xFF)
            break;
        size_t lineEnd = at;
        while (lineEnd < end && data[lineEnd] != '\r' && data[lineEnd] != '\n')
            ++lineEnd;
        if (lineEnd - at >= 5 && std::memcmp(data + at, "TIME ", 5) == 0) {
            const auto index = static_cast<size_t>(song++);
            bool loops = false;
            lengths_[index] = sapTime(data + at + 5, data + lineEnd, &loops);
            loops_[index] = lengths_[index] > 0 && loops;
        }
        at = lineEnd;
        while (at < end && (data[at] == '\r' || data[at] == '\n'))
            ++at;
    }
}

} // namespace zogme
