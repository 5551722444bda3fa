// What a check of a file's bytes decides before they go to libgme, and the growable byte buffer
// a check writes a copy into. Nothing here throws: a failed allocation is a refusal.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "decoder/ZoRefusal.h"

namespace zogme {

// A heap block that grows by doubling, owned with free(). append() fails on no memory or past
// the cap given to reserve(), and from then on every call fails.
class ZoBytes {
public:
    bool reserve(size_t capacity, size_t cap) {
        cap_ = cap;
        return grow(capacity);
    }
    bool append(const uint8_t* p, size_t n) {
        if (n > capacity_ - size_ && !grow(n))
            return false;
        std::memcpy(data_.get() + size_, p, n);
        size_ += n;
        return true;
    }
    bool put(uint8_t b) {
        if (size_ == capacity_)
            return append(&b, 1);
        data_.get()[size_++] = b;
        return true;
    }
    bool put32(uint32_t v) {
        const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                              static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
        return append(b, 4);
    }
    uint8_t* data() const { return data_.get(); }
    size_t size() const { return size_; }
    bool failed() const { return failed_; }

private:
    struct FreeDeleter {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    bool grow(size_t more) {
        if (failed_ || more > cap_ - size_)
            return failed_ = true, false;
        size_t want = capacity_ != 0 ? capacity_ : (cap_ < 256 ? cap_ : 256);
        while (want - size_ < more)
            want = want > cap_ / 2 ? cap_ : want * 2;
        auto* p = static_cast<uint8_t*>(std::realloc(data_.get(), want));
        if (p == nullptr)
            return failed_ = true, false;
        data_.release();
        data_.reset(p);
        capacity_ = want;
        return true;
    }

    std::unique_ptr<uint8_t, FreeDeleter> data_;
    size_t size_ = 0;
    size_t capacity_ = 0;
    size_t cap_ = 0;
    bool failed_ = false;
};

// libgme numbers tracks with one byte in every format that can hold several.
inline constexpr int kMaxTracks = 256;

// What a check decides: play the bytes as they are, play a copy it made (padded or rewritten),
// or refuse the file; beside either way of playing, songs that are refused on their own.
struct ZoCheckVerdict {
    enum class Action { Play, PlayCopy, Refuse };

    Action action = Action::Play;
    ZoBytes copy;                        // what libgme gets when action is PlayCopy
    std::bitset<kMaxTracks> unsafeSongs; // 0-based tracks whose start or information crash
    ZoRefusal refusal = ZoRefusal::None; // why, when action is Refuse

    static ZoCheckVerdict play() { return ZoCheckVerdict(); }
    static ZoCheckVerdict refuse(ZoRefusal why) {
        ZoCheckVerdict v;
        v.action = Action::Refuse;
        v.refusal = why;
        return v;
    }
    // The content with zeros appended, or a refusal when there is no memory for it.
    static ZoCheckVerdict padded(const uint8_t* data, size_t size, size_t zeros) {
        ZoCheckVerdict v;
        static const uint8_t kZeros[16] = {};
        if (zeros > sizeof kZeros || !v.copy.reserve(size + zeros, size + zeros) ||
            !v.copy.append(data, size) || !v.copy.append(kZeros, zeros))
            return refuse(ZoRefusal::OutOfMemory);
        v.action = Action::PlayCopy;
        return v;
    }
};

} // namespace zogme
