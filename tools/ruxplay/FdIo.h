// Whole reads and writes on pipes and sockets, going on after a signal interrupted them.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "Signals.h"

namespace ruxplay {

// False at the end of the stream or on an error. A signal interrupts for good only when it
// asked the program to stop (Interrupted is thrown then).
inline bool readAll(int fd, void* data, size_t size) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR) {
            if (interrupted())
                throw Interrupted{"interrupted"};
            continue;
        }
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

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
