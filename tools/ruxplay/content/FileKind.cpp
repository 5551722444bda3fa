/*
 * Puts a file's mode into words for messages, and reads a regular file whole up to a given size.
 * notRegularFile asks by path and opens nothing, while readSmallFile checks the descriptor it has
 * opened, so the file checked is the file read.
 */
#include "content/FileKind.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "system/FdIo.h"

namespace ruxplay {

std::string fileKindName(mode_t mode) {
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a plain file";
}

std::string notRegularFile(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode))
        return "";
    return "not a regular file (" + fileKindName(st.st_mode) + ")";
}

bool readSmallFile(const std::string& path, size_t most, std::string* text, std::string* error,
                   bool* missing) {
    if (missing != nullptr)
        *missing = false;
    OwnedFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        if (missing != nullptr)
            *missing = errno == ENOENT;
        *error = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = "not a regular file (" + fileKindName(st.st_mode) + ")";
        return false;
    }
    // Whole MiB, rounded down: a most of 16777216 gives "larger than 16 MiB".
    const std::string tooLarge = "larger than " + std::to_string(most >> 20) + " MiB";
    if (static_cast<uint64_t>(st.st_size) > most) {
        *error = tooLarge;
        return false;
    }
    // Earlier failures leave *text as it was; one during the reading leaves the part read so far.
    text->clear();
    char buffer[65536];
    // Reads until read returns 0 instead of trusting st_size, so the limit is checked again before
    // each append.
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        // A signal interrupted the read before any data came, so it is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = std::strerror(errno);
            return false;
        }
        if (n == 0)
            return true;
        // A file may grow while it is read.
        if (text->size() + static_cast<size_t>(n) > most) {
            *error = tooLarge;
            return false;
        }
        text->append(buffer, static_cast<size_t>(n));
    }
}

} // namespace ruxplay
