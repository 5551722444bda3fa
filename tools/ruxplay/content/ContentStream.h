// A file's content as the plug-in unwraps it (plain, gzip, or the first regular file of a
// gzip-compressed tar), read forward through a small window: nothing is read whole, and no
// more than the plug-in's content limit is ever read, so describing a huge file or a gzip
// bomb costs little memory and bounded time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "HostGunzip.h"

namespace ruxplay {

class ContentStream {
public:
    // The file at path; false when it cannot be opened. A plain file larger than the content
    // limit is refused too: the plug-in does not play it.
    bool open(const std::string& path);
    // Bytes already in memory, taken as they are (no unwrapping).
    void openMemory(const uint8_t* data, size_t size);
    ~ContentStream();

    // The next bytes without consuming them: at least n (at most the window's size) unless
    // the content ends first; *available says how many there are. Null at the end.
    const uint8_t* peek(size_t n, size_t* available);
    // Consumes n bytes; false when the content ended first.
    bool skip(uint64_t n);

private:
    // Raw bytes of the file (or the memory), at most size; 0 at the end.
    size_t readRaw(uint8_t* out, size_t size);
    // Content bytes, at most size, within the tar member and the limit.
    size_t readContent(uint8_t* out, size_t size);
    // Unwrapped bytes, before any tar member is chosen.
    size_t readUnwrapped(uint8_t* out, size_t size);
    void selectTarMember();

    int fd_ = -1;
    const uint8_t* memory_ = nullptr;
    size_t memorySize_ = 0;
    std::unique_ptr<ruxhost::GunzipStream> gunzip_;
    std::vector<uint8_t> window_;
    size_t begin_ = 0;
    size_t end_ = 0;
    uint64_t left_ = 0; // content bytes still to come: the limit's, or the tar member's
};

} // namespace ruxplay
