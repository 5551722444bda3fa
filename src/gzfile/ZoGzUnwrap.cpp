#include "gzfile/ZoGzUnwrap.h"

namespace zogme {

// Gzip content is not supported yet: it goes to libgme unchanged.
bool ZoUnwrappedContent::load(rux::IRuxFile*, const uint8_t* block, uint64_t size) {
    data_ = block;
    size_ = size;
    return true;
}

} // namespace zogme
