// The one growable heap buffer of the plug-in's code: no exceptions, a failed allocation is a
// false result and the bytes held so far stay as they were.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace zogme {

// A heap block owned with free(). append() grows it by doubling and fails on no memory or past
// the cap given to reserve(), and from then on every append fails.
class ZoBytes {
public:
    bool reserve(size_t capacity, size_t cap) {
        cap_ = cap;
        return grow(capacity);
    }
    // Exactly capacity bytes of room (not below the bytes held), whatever the cap; for a caller
    // that sizes the block itself.
    bool setCapacity(size_t capacity) {
        if (capacity < size_)
            return false;
        auto* p = static_cast<uint8_t*>(std::realloc(data_.get(), capacity != 0 ? capacity : 1));
        if (p == nullptr)
            return false;
        data_.release();
        data_.reset(p);
        capacity_ = capacity;
        return true;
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
    // Where bytes written in place go: room() of them, made part of the content by commit().
    uint8_t* end() const { return data_.get() + size_; }
    size_t room() const { return capacity_ - size_; }
    void commit(size_t n) { size_ += n < room() ? n : room(); }

    uint8_t* data() const { return data_.get(); }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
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

} // namespace zogme
