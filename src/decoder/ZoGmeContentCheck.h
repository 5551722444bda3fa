// Checks of a file's bytes, made just before they go to libgme 0.6.3, against the inputs that
// are known to make that library abort, crash, hang or read past its copy of the file. Each
// check follows what the library itself does with those bytes, so a file it plays correctly is
// never refused.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace zogme {

class ZoGmeContentCheck {
public:
    // libgme numbers tracks with one byte in every format that can hold several.
    static constexpr int kMaxTracks = 256;

    // Examines the content that is about to be opened at rate. Returns false when libgme cannot
    // open or play it at that rate without crashing; the open is then to fail. Content libgme
    // refuses by itself (too short, an unknown header) passes: libgme's own answer stands.
    bool examine(const uint8_t* data, size_t size, uint32_t rate);

    // What to give gme_open_data: the content itself, or a copy with zero bytes appended where
    // libgme would otherwise read past its end. Valid while this object and the content live.
    const uint8_t* data() const { return padded_ ? padded_.get() : data_; }
    size_t size() const { return size_; }

    // Tracks (0-based) whose information or start would make libgme crash; the others play.
    const std::bitset<kMaxTracks>& unsafeTracks() const { return unsafeTracks_; }

private:
    struct FreeDeleter {
        void operator()(uint8_t* p) const { std::free(p); }
    };

    bool pad(size_t zeros);

    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    std::unique_ptr<uint8_t, FreeDeleter> padded_;
    std::bitset<kMaxTracks> unsafeTracks_;
};

} // namespace zogme
