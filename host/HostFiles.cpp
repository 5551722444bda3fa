/*
 * Serves file content to a reader from one contiguous block of bytes, either a vector the object
 * owns or a read-only mapping of a disk file. Both kinds share the same pointer, size and
 * position, so reading, seeking and handing out the whole block work alike for them. Read and Seek
 * move the one shared position; GetBuffer leaves it alone.
 */
#include "HostFiles.h"

#include <cerrno>
#include <cstring>

#include "WideText.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ruxhost {

// Keeps the pointer without copying, so the bytes must stay valid as long as the object is read.
MemoryFile::MemoryFile(const uint8_t* data, uint64_t size, std::u16string name)
    : data_(data), size_(size), name_(std::move(name)) {}

// The pointer is taken after the move, from the vector that now holds the bytes; changing owned_
// later could leave data_ dangling.
void MemoryFile::adopt(std::vector<uint8_t> bytes) {
    owned_ = std::move(bytes);
    data_ = owned_.data();
    size_ = owned_.size();
}

RuxPtr<MemoryFile> MemoryFile::create(std::vector<uint8_t> bytes, std::u16string name) {
    auto* file = new MemoryFile(nullptr, 0, std::move(name));
    file->adopt(std::move(bytes));
    return RuxPtr<MemoryFile>(file);
}

uint32_t RUX_CALL MemoryFile::Read(void* buffer, uint32_t size) {
    ++readCalls_;
    // A seek may have left the position past the end; without this test the unsigned subtraction
    // would wrap to a huge remainder. At 98 of 100 bytes, a request for 4096 yields 2.
    const uint64_t left = position_ < size_ ? size_ - position_ : 0;
    const uint32_t n = left < size ? static_cast<uint32_t>(left) : size;
    if (n != 0)
        std::memcpy(buffer, data_ + position_, n);
    position_ += n;
    return n;
}

uint64_t RUX_CALL MemoryFile::Seek(int64_t offset, uint32_t origin) {
    int64_t base = 0;
    if (origin == 1)
        base = static_cast<int64_t>(position_);
    else if (origin == 2)
        base = static_cast<int64_t>(size_);
    int64_t target = base + offset;
    // Clamps only at the start: with 100 bytes, offset -3 from the end gives 97, from the start 0,
    // while +5 from the end gives 105, where Read returns 0.
    if (target < 0)
        target = 0;
    position_ = static_cast<uint64_t>(target);
    return position_;
}

rux::HostInt RUX_CALL MemoryFile::Reserved6(uintptr_t* out) {
    if (out != nullptr)
        *out = 0;
    return 0;
}
rux::HostInt RUX_CALL MemoryFile::Reserved8(uintptr_t* out) {
    return Reserved6(out);
}
rux::HostInt RUX_CALL MemoryFile::Reserved9(uintptr_t* out) {
    return Reserved6(out);
}

rux::HostInt RUX_CALL MemoryFile::GetName(rux::WideChar* buffer, uint32_t size) {
    if (buffer == nullptr || size == 0)
        return static_cast<rux::HostInt>(name_.size());
    // One unit is kept for the terminator: an 8-unit name in a buffer of 5 is cut to 4 units, and
    // 4 is returned.
    const size_t n = name_.size() < size - 1 ? name_.size() : size - 1;
    std::memcpy(buffer, name_.data(), n * sizeof(rux::WideChar));
    buffer[n] = 0;
    return static_cast<rux::HostInt>(n);
}

uint32_t RUX_CALL MemoryFile::GetBuffer(const uint8_t** data, uint64_t* size) {
    ++getBufferCalls_;
    if (!blockAvailable_) {
        if (data != nullptr)
            *data = nullptr;
        if (size != nullptr)
            *size = 0;
        return 0;
    }
    if (data != nullptr)
        *data = data_;
    if (size != nullptr)
        *size = size_;
    return 1;
}

#if !defined(_WIN32)
namespace {

class MappedFile final : public MemoryFile {
public:
    MappedFile(void* map, uint64_t size, std::u16string name)
        : MemoryFile(static_cast<const uint8_t*>(map), size, std::move(name)), map_(map),
          mapSize_(size) {}

private:
    ~MappedFile() override {
        if (map_ != nullptr)
            munmap(map_, mapSize_);
    }

    void* map_;
    uint64_t mapSize_;
};

} // namespace

RuxPtr<MemoryFile> openDiskFile(const std::string& path, std::string* error) {
    // Not waiting for a FIFO's writer: only a regular file is read, and fstat tells.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (error != nullptr)
            *error = std::strerror(errno);
        return {};
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (error != nullptr)
            *error = S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file";
        close(fd);
        return {};
    }
    const auto size = static_cast<uint64_t>(st.st_size);
    const std::u16string name = toUtf16(path.substr(path.find_last_of('/') + 1));
    // mmap rejects a length of zero, so an empty file becomes an empty memory block.
    if (size == 0) {
        close(fd);
        return MemoryFile::create({}, name);
    }
    void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    // Saved before close, which may overwrite errno. The mapping itself outlives the descriptor.
    const int mapErrno = errno;
    close(fd);
    if (map == MAP_FAILED) {
        if (error != nullptr)
            *error = std::strerror(mapErrno);
        return {};
    }
    return RuxPtr<MemoryFile>(new MappedFile(map, size, name));
}
#endif

} // namespace ruxhost
