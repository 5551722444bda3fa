// Whole reads and writes on pipes and sockets, going on after a signal interrupted them, and
// the one owner of a file descriptor.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <utility>

#include "system/Signals.h"

namespace ruxplay {

// A file descriptor owned: closed once, when it goes.
class OwnedFd {
public:
    explicit OwnedFd(int fd = -1) : fd_(fd) {}
    ~OwnedFd() { reset(); }
    OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
    OwnedFd& operator=(OwnedFd&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// One read of up to size bytes: what read returns, going on after a signal interrupted it
// unless the signal asked the program to stop (Interrupted is thrown then).
inline ssize_t readSome(int fd, void* data, size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, data, size);
        if (n >= 0 || errno != EINTR)
            return n;
        if (interrupted())
            throw Interrupted{"interrupted"};
    }
}

// False at the end of the stream or on an error.
inline bool readAll(int fd, void* data, size_t size) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = readSome(fd, p, size);
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// readAll through a buffer: a read takes whatever has arrived, so that messages that come
// together (two render replies, a request's head and its text) cost one system call.
class BufferedReader {
public:
    explicit BufferedReader(int fd) : fd_(fd) {}

    bool readAll(void* data, size_t size) {
        auto* p = static_cast<char*>(data);
        while (size > 0) {
            if (begin_ == end_) {
                if (size >= sizeof buffer_)
                    return ruxplay::readAll(fd_, p, size);
                if (!fill())
                    return false;
            }
            const size_t n = std::min(size, end_ - begin_);
            std::memcpy(p, buffer_ + begin_, n);
            begin_ += n;
            p += n;
            size -= n;
        }
        return true;
    }
    // Something has been read that no readAll took yet.
    bool buffered() const { return begin_ != end_; }

private:
    bool fill() {
        const ssize_t n = readSome(fd_, buffer_, sizeof buffer_);
        if (n <= 0)
            return false;
        begin_ = 0;
        end_ = static_cast<size_t>(n);
        return true;
    }

    int fd_;
    char buffer_[1024];
    size_t begin_ = 0;
    size_t end_ = 0;
};

// False when the other end is gone (SIGPIPE is ignored where this is used) or on an error.
inline bool writeAll(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace ruxplay
