// The fades that SPC and NSFE files give per song, which libgme does not play: the SPC's
// ID666 fade field (text or binary form) and its xid6 fade, and the NSFE `fade` chunk.
#pragma once

#include <gme/gme.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace zogme {

class ZoTaggedFades {
public:
    static constexpr int kMaxTracks = 256;
    // The text form holds five digits; a longer value in the binary forms is taken as a
    // misread field rather than a fade.
    static constexpr int kMaxFadeMs = 99999;

    ZoTaggedFades() { fades_.fill(-1); }

    // Reads the fades of content that libgme opened as type; any other type has none.
    // Reads nothing outside data[0, size).
    void read(gme_type_t type, const uint8_t* data, size_t size);

    // Whether the content is of a type whose fades are read here; libgme's own fade length of
    // such a type is then not used: 0.6.5 reads an SPC's fade from the first four of the text
    // field's five digits (a tagged 5000 ms reads as 500) and neither the binary form nor xid6.
    bool covers() const { return covers_; }

    // The fade length a song's record reports, in ms, -1 for none: for a type read here the
    // tagged fade, which the decoder plays after a length; for any other type libgme's own,
    // gmeFadeMs (gmeFadeLength).
    int recordFadeMs(int track, int lengthMs, int gmeFadeMs) const {
        if (!covers_)
            return gmeFadeMs >= 0 ? gmeFadeMs : -1;
        return lengthMs > 0 ? fadeMs(track) : -1;
    }

    // The fade of song index track (0-based, as libgme counts tracks) in ms, 1 to kMaxFadeMs;
    // -1 where the file gives none, or a fade of 0.
    int fadeMs(int track) const {
        return track >= 0 && track < kMaxTracks ? fades_[static_cast<size_t>(track)] : -1;
    }

private:
    void readSpc(const uint8_t* data, size_t size);
    void readNsfe(const uint8_t* data, size_t size);

    std::array<int32_t, kMaxTracks> fades_;
    bool covers_ = false;
};

} // namespace zogme
