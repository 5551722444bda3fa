/*
 * Bytes pass through three layers: readRaw takes them from the descriptor or from memory,
 * readUnwrapped puts the gunzip in between when there is one, and readContent holds them to left_.
 * peek and skip work on a window whose unread part lies between begin_ and end_. left_ counts
 * content not yet fetched into that window, so bytes placed there directly while opening are taken
 * off it as well. open or openMemory comes before the first peek, as they size the window and set
 * left_.
 */
#include "content/ContentStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "formats/ZoGzipMagic.h"
#include "gzfile/ZoContentLimit.h"
#include "gzfile/ZoTarHeader.h"
#include "system/FdIo.h"

namespace ruxplay {

namespace {

constexpr size_t kWindow = 64 * 1024;
constexpr size_t kTarBlock = sizeof(zogme::ZoTarHeader);

} // namespace

ContentStream::~ContentStream() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool ContentStream::open(const std::string& path) {
    // Not waiting for a FIFO's writer: fstat below takes only a regular file.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0)
        return false;
    // A refusal from here on leaves fd_ set, and the destructor closes it.
    struct stat st {};
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    window_.resize(kWindow);
    left_ = zogme::kMaxContentSize;
    uint8_t magic[2] = {};
    const size_t got = readRaw(magic, sizeof magic);
    if (zogme::isGzipMagic(magic, got)) {
        // The two bytes go back in front of the rest.
        bool given = false;
        gunzip_ = std::make_unique<ruxhost::GunzipStream>(
            [this, given](uint8_t* out, size_t size) mutable {
                if (given || size < 2)
                    return readRaw(out, size);
                given = true;
                out[0] = 0x1F;
                out[1] = 0x8B;
                return 2 + readRaw(out + 2, size - 2);
            });
        selectTarMember();
        return true;
    }
    // Only a plain file's size on disk is the size of its content; for a gzip file left_ bounds
    // what comes out instead.
    if (static_cast<uint64_t>(st.st_size) > zogme::kMaxContentSize)
        return false;
    std::memcpy(window_.data(), magic, got);
    end_ = got;
    left_ -= got;
    return true;
}

// The bytes are not copied, so the caller keeps them alive while the stream is read.
void ContentStream::openMemory(const uint8_t* data, size_t size) {
    memory_ = data;
    memorySize_ = size;
    window_.resize(kWindow);
    left_ = zogme::kMaxContentSize;
}

size_t ContentStream::readRaw(uint8_t* out, size_t size) {
    if (memory_ != nullptr) {
        const size_t n = std::min(size, memorySize_);
        std::memcpy(out, memory_, n);
        memory_ += n;
        memorySize_ -= n;
        return n;
    }
    // Loops over partial reads, so a short count means the end of the file or a failed read, which
    // are treated alike.
    size_t got = 0;
    while (fd_ >= 0 && got < size) {
        const ssize_t n = readSome(fd_, out + got, size - got);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    return got;
}

size_t ContentStream::readUnwrapped(uint8_t* out, size_t size) {
    return gunzip_ ? gunzip_->read(out, size) : readRaw(out, size);
}

size_t ContentStream::readContent(uint8_t* out, size_t size) {
    const auto n = static_cast<size_t>(std::min<uint64_t>(size, left_));
    const size_t got = readUnwrapped(out, n);
    left_ -= got;
    return got;
}

// As the plug-in's gzip view chooses: a header is known by its checksum alone, the first
// regular file is the content, and valid headers that end before one leave nothing.
void ContentStream::selectTarMember() {
    constexpr uint64_t kLimit = zogme::kMaxContentSize;
    zogme::ZoTarHeader header;
    auto* block = reinterpret_cast<uint8_t*>(&header);
    uint64_t consumed = 0;
    size_t firstGot = 0;
    bool first = true;
    bool cut = false; // an entry's data ended early or passed the limit
    auto nextHeader = [&]() -> const zogme::ZoTarHeader* {
        // After a cut the position is not at a header, so a count of 0 ends the search.
        const size_t got = cut ? 0 : readUnwrapped(block, kTarBlock);
        if (first)
            firstGot = got;
        first = false;
        consumed += got;
        return got < kTarBlock || consumed > kLimit ? nullptr : &header;
    };
    // Skipped entries count against the limit: they are decompressed all the same.
    auto skip = [&](uint64_t n) {
        while (n != 0 && consumed < kLimit) {
            const auto want = static_cast<size_t>(std::min<uint64_t>(n, window_.size()));
            const size_t read = readUnwrapped(window_.data(), want);
            consumed += read;
            n -= read;
            if (read < want)
                break;
        }
        cut = n != 0;
    };
    const zogme::ZoTarFind find = zogme::findFirstTarFile(nextHeader, skip);
    if (!find.archive) {
        // No archive: the bytes read are the content's first.
        std::memcpy(window_.data(), block, firstGot);
        end_ = firstGot;
        left_ -= firstGot;
        return;
    }
    // When a file was found, the next unwrapped byte is its first. Headers and skipped entries
    // have used up part of the limit, and the inner min keeps the subtraction from wrapping once
    // consumed has passed it. With no regular file nothing is left, and peek returns null.
    left_ = find.found ? std::min<uint64_t>(find.size, kLimit - std::min(consumed, kLimit)) : 0;
}

const uint8_t* ContentStream::peek(size_t n, size_t* available) {
    n = std::min(n, window_.size());
    // Moves the unread rest to the front and fills all the free space, not just n: with begin_
    // 65000, end_ 65536 and n 1000, 536 bytes move and up to 65000 are asked for. A pointer
    // returned earlier is therefore good only until the next peek or skip.
    if (end_ - begin_ < n) {
        std::memmove(window_.data(), window_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
        while (end_ < n) {
            const size_t got = readContent(window_.data() + end_, window_.size() - end_);
            if (got == 0)
                break;
            end_ += got;
        }
    }
    *available = end_ - begin_;
    return *available == 0 ? nullptr : window_.data() + begin_;
}

bool ContentStream::skip(uint64_t n) {
    const auto inWindow = static_cast<size_t>(std::min<uint64_t>(n, end_ - begin_));
    begin_ += inWindow;
    n -= inWindow;
    if (n == 0)
        return true;
    // The source already stands past the window's bytes, so only the remainder is skipped there:
    // with 100 bytes in the window, skip(1000) goes on with 900.
    begin_ = end_ = 0;
    if (!gunzip_ && memory_ == nullptr && n <= left_) {
        // A plain file: no need to read what is skipped.
        const off_t at = lseek(fd_, 0, SEEK_CUR);
        struct stat st {};
        // lseek moves past the end of a file without failing, so the size is compared first.
        if (at < 0 || fstat(fd_, &st) != 0 || static_cast<uint64_t>(st.st_size - at) < n)
            return false;
        left_ -= n;
        return lseek(fd_, static_cast<off_t>(n), SEEK_CUR) >= 0;
    }
    // Gzip and memory content is read and dropped a window at a time: 150000 bytes go as 65536,
    // 65536 and 18928.
    while (n != 0) {
        const auto ask = static_cast<size_t>(std::min<uint64_t>(n, window_.size()));
        const size_t got = readContent(window_.data(), ask);
        n -= got;
        if (got < ask)
            return false;
    }
    return true;
}

} // namespace ruxplay
