// What kind of file a path names, so that a FIFO, a device or a socket is refused at once
// instead of being opened: opening a FIFO waits for a writer, and reading a device may never
// end.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace ruxplay {

// "a folder", "a FIFO", "a character device", "a block device", "a socket".
std::string fileKindName(mode_t mode);

// "not a regular file (a FIFO)" when path, its links followed, is anything but a regular
// file; "" for a regular file and for a path that does not exist (opening it says why).
std::string notRegularFile(const std::string& path);

// Reads the regular file at path whole, opened without waiting, when it holds at most most
// bytes. False otherwise, with *error the reason ("not a regular file (a FIFO)", "larger than
// 16 MiB", the system's words) and *missing set when there is no such file.
bool readSmallFile(const std::string& path, size_t most, std::string* text, std::string* error,
                   bool* missing = nullptr);

} // namespace ruxplay
