// The player's file objects: whole content as one block, plus Read and Seek.
#pragma once

#include <string>
#include <vector>

#include "RuxPtr.h"
#include "boundary/ZoRuxUnknownImpl.h"

namespace ruxhost {

// A file over bytes held in memory (or mapped from disk by openDiskFile).
class MemoryFile : public rux::ZoRuxUnknownImpl<rux::IRuxFile> {
public:
    static RuxPtr<MemoryFile> create(std::vector<uint8_t> bytes, std::u16string name = u"");

    uint32_t RUX_CALL Read(void* buffer, uint32_t size) override;
    uint64_t RUX_CALL Seek(int64_t offset, uint32_t origin) override;
    uint64_t RUX_CALL GetSize() override { return size_; }
    rux::HostInt RUX_CALL Reserved6(uintptr_t* out) override;
    // Copies the name, truncated to size code units including the terminator.
    rux::HostInt RUX_CALL GetName(rux::WideChar* buffer, uint32_t size) override;
    rux::HostInt RUX_CALL Reserved8(uintptr_t* out) override;
    rux::HostInt RUX_CALL Reserved9(uintptr_t* out) override;
    uint32_t RUX_CALL GetBuffer(const uint8_t** data, uint64_t* size) override;
    rux::HostInt RUX_CALL Reserved11() override { return 0; }

    // Makes GetBuffer answer 0, as for a stream that is not available as one block.
    void setBlockAvailable(bool available) { blockAvailable_ = available; }
    uint64_t position() const { return position_; }
    // Calls made through the interface, for tests of how the plug-in reads.
    int readCalls() const { return readCalls_; }
    int getBufferCalls() const { return getBufferCalls_; }

protected:
    MemoryFile(const uint8_t* data, uint64_t size, std::u16string name);
    ~MemoryFile() override = default;
    void adopt(std::vector<uint8_t> bytes);

private:
    std::vector<uint8_t> owned_;
    const uint8_t* data_;
    uint64_t size_;
    uint64_t position_ = 0;
    std::u16string name_;
    bool blockAvailable_ = true;
    int readCalls_ = 0;
    int getBufferCalls_ = 0;
};

// Opens a file on disk, mapped into memory. Null with error set when it cannot be read.
RuxPtr<MemoryFile> openDiskFile(const std::string& path, std::string* error);

} // namespace ruxhost
