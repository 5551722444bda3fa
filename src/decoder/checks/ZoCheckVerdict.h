// What a check of a file's bytes decides before they go to libgme. Nothing here throws: a
// failed allocation is a refusal.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>

#include "formats/ZoByteBuffer.h"

namespace zogme {

// libgme numbers tracks with one byte in every format that can hold several.
inline constexpr int kMaxTracks = 256;

// What a check decides: play the bytes as they are, play a copy it made (padded or rewritten),
// or refuse the file; beside either way of playing, songs that are refused on their own.
struct ZoCheckVerdict {
    enum class Action { Play, PlayCopy, Refuse };

    Action action = Action::Play;
    ZoBytes copy;                        // what libgme gets when action is PlayCopy
    std::bitset<kMaxTracks> unsafeSongs; // 0-based tracks whose start or information crash

    static ZoCheckVerdict play() { return ZoCheckVerdict(); }
    static ZoCheckVerdict refuse() {
        ZoCheckVerdict v;
        v.action = Action::Refuse;
        return v;
    }
    // The content with zeros appended, or a refusal when there is no memory for it.
    static ZoCheckVerdict padded(const uint8_t* data, size_t size, size_t zeros) {
        ZoCheckVerdict v;
        static const uint8_t kZeros[16] = {};
        if (zeros > sizeof kZeros || !v.copy.reserve(size + zeros, size + zeros) ||
            !v.copy.append(data, size) || !v.copy.append(kZeros, zeros))
            return refuse();
        v.action = Action::PlayCopy;
        return v;
    }
};

} // namespace zogme
