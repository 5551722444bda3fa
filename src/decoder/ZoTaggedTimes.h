// The times that files give per song and libgme does not report or play: the SPC's ID666
// fade field (text or binary form) and its xid6 fade, the NSFE `fade` chunk, and the SAP
// text header's `TIME mm:ss.xxx [LOOP]` lines. With libgme's track information they make a
// song's times (songTimes), the one conversion the decoder and the host program's song
// descriptions share.
#pragma once

#include <gme/gme.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace zogme {

// A song's times in ms, -1 where not known.
struct ZoSongTimes {
    int64_t duration = -1; // intro plus one pass of the loop, or the whole song
    int64_t loop = -1;
    int64_t fade = -1;
    // The length the tagged fade follows, -1 when there is no tagged fade to play.
    int64_t fadeStart = -1;
};

// Song times go to the host in 100-nanosecond units.
constexpr int64_t kTimeUnitsPerMs = 10000;
constexpr int64_t kUnknownTime = -1;

// A time of ZoSongTimes in those units; one not known stays unknown.
constexpr int64_t timeUnitsOf(int64_t ms) {
    return ms >= 0 ? ms * kTimeUnitsPerMs : kUnknownTime;
}

class ZoTaggedTimes {
public:
    static constexpr int kMaxTracks = 256;
    // The text form holds five digits; a longer value in the binary forms is taken as a
    // misread field rather than a fade.
    static constexpr int kMaxFadeMs = 99999;
    // A SAP time line's minutes have one to three digits.
    static constexpr int kMaxSapMinuteDigits = 3;
    // Bytes of a SAP text header looked at; real headers are a few hundred.
    static constexpr size_t kMaxSapText = 65536;

    ZoTaggedTimes() { clear(); }

    // Reads the times of content that libgme opened as type; any other type has none.
    // Reads nothing outside data[0, size).
    void read(gme_type_t type, const uint8_t* data, size_t size);

    // The times of song index track (0-based, as libgme counts tracks), from libgme's
    // information t for it and the tags read here.
    ZoSongTimes songTimes(const gme_info_t& t, int track) const;

    // Whether the content is of a type whose fades are read here; libgme's own fade length of
    // such a type is then not used: 0.6.5 reads an SPC's fade from the first four of the text
    // field's five digits (a tagged 5000 ms reads as 500) and neither the binary form nor xid6.
    bool coversFades() const { return coversFades_; }

    // The fade of song index track in ms, 1 to kMaxFadeMs; -1 where the file gives none, or a
    // fade of 0.
    int fadeMs(int track) const { return at(fades_, track); }
    // The SAP time of song index track in ms, above 0; -1 where the file gives none.
    int lengthMs(int track) const { return at(lengths_, track); }
    // The SAP time line says LOOP: the song repeats from there.
    bool loops(int track) const { return track >= 0 && track < kMaxTracks && loops_[track]; }

private:
    static int at(const std::array<int32_t, kMaxTracks>& values, int track) {
        return track >= 0 && track < kMaxTracks ? values[static_cast<size_t>(track)] : -1;
    }
    void clear();
    void readSpc(const uint8_t* data, size_t size);
    void readNsfe(const uint8_t* data, size_t size);
    void readSap(const uint8_t* data, size_t size);

    std::array<int32_t, kMaxTracks> fades_;
    std::array<int32_t, kMaxTracks> lengths_;
    std::array<bool, kMaxTracks> loops_;
    bool coversFades_ = false;
};

} // namespace zogme
