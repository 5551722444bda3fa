// The checks of a file's bytes made just before they go to libgme 0.6.3, one per file type
// (src/decoder/checks), chosen by the type libgme identifies. A file libgme plays correctly
// reaches it byte for byte, without a copy.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>

#include "decoder/checks/ZoCheckVerdict.h"

namespace zogme {

class ZoGmeContentCheck {
public:
    static constexpr int kMaxTracks = zogme::kMaxTracks;

    // Examines the content that is about to be opened at rate. Returns false when libgme cannot
    // open or play it at that rate without crashing; the open is then to fail. Content libgme
    // refuses by itself (too short, an unknown header) passes: libgme's own answer stands.
    bool examine(const uint8_t* data, size_t size, uint32_t rate);

    // What to give gme_open_data: the content itself, or the copy the check made of it (padded
    // where libgme would read past its end, or rewritten). Valid while this object and the
    // content live.
    const uint8_t* data() const { return copied() ? verdict_.copy.data() : data_; }
    size_t size() const { return copied() ? verdict_.copy.size() : size_; }

    // Why examine() returned false; None when it returned true.
    ZoRefusal refusal() const { return verdict_.refusal; }

    // Tracks (0-based) whose information or start would make libgme crash; the others play.
    const std::bitset<kMaxTracks>& unsafeTracks() const { return verdict_.unsafeSongs; }

private:
    bool copied() const { return verdict_.action == ZoCheckVerdict::Action::PlayCopy; }

    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    ZoCheckVerdict verdict_;
};

} // namespace zogme
