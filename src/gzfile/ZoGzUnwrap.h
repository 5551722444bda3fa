// The decoder's unwrapping step: content that begins with a gzip member is decompressed
// (through a ZoGzFile view on the host file) before it reaches libgme.
#pragma once

#include <cstdint>

#include "boundary/RuxInterfaces.h"
#include "formats/ZoByteBuffer.h"
#include "gzfile/ZoContentLimit.h"

namespace zogme {

class ZoUnwrappedContent {
public:
    // block/size is the host file's whole content. Content that is no gzip member (including
    // content of fewer than 2 bytes) is used as it is, uncopied; gzip is read through a view of
    // file into a private buffer, and the view is released before this returns. The buffer
    // holds what really decompresses (every member; up to the damage in a damaged stream), and
    // never more memory than that content needs, whatever the gzip trailer claims. Returns
    // false when the content cannot be unwrapped or, plain or unwrapped, is larger than
    // kMaxContentSize; either fails the open.
    bool load(rux::IRuxFile* file, const uint8_t* block, uint64_t size);

    const uint8_t* data() const { return data_; }
    uint64_t size() const { return size_; }

private:
    const uint8_t* data_ = nullptr;
    uint64_t size_ = 0;
    ZoBytes owned_;
};

} // namespace zogme
