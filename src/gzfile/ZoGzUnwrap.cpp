#include "gzfile/ZoGzUnwrap.h"

#include <algorithm>
#include <cstring>

#include "boundary/RuxPtr.h"
#include "formats/ZoGzipMagic.h"
#include "gzfile/ZoContentLimit.h"
#include "gzfile/ZoGzFile.h"

namespace zogme {

namespace {

// Deflate cannot expand its input more than this (a 258-byte match per two bits).
constexpr uint64_t kMaxDeflateRatio = 1032;
// The first buffer is never larger than this, whatever the trailer claims: a damaged or
// hostile trailer must not make us commit gigabytes for a small file. Real content beyond it
// grows the buffer as it arrives.
constexpr uint64_t kMaxFirstBuffer = uint64_t{16} << 20;
// Small enough for the stack and for zlib to fill in one call at the end of a stream.
constexpr uint32_t kProbeSize = 4096;

bool isGzip(const uint8_t* block, uint64_t size) {
    return block != nullptr && isGzipMagic(block, size);
}

} // namespace

bool ZoUnwrappedContent::load(rux::IRuxFile* file, const uint8_t* block, uint64_t size) {
    owned_ = ZoBytes();
    data_ = block;
    size_ = size;
    if (!isGzip(block, size) && size <= kMaxContentSize)
        return true;
    data_ = nullptr;
    size_ = 0;
    if (!isGzip(block, size))
        return false; // refused before libgme copies it

    rux::RuxPtr<ZoGzFile> view(ZoGzFile::create());
    if (!view || !view->attach(file))
        return false;
    // The size the view claims is only a hint for the first buffer: what really decompresses
    // decides, and a full buffer is followed by a small probe, so that an honest claim costs
    // no second allocation.
    const uint64_t claimed = view->GetSize();
    uint64_t capacity = std::min({claimed, size * kMaxDeflateRatio, kMaxFirstBuffer});
    if (capacity != 0 && !owned_.setCapacity(capacity))
        return false;
    for (;;) {
        if (owned_.room() != 0) {
            const auto ask = static_cast<uint32_t>(owned_.room());
            const uint32_t got = view->Read(owned_.end(), ask);
            owned_.commit(got);
            if (got < ask)
                break;
        }
        const uint64_t filled = owned_.size();
        uint8_t probe[kProbeSize];
        const uint32_t more = view->Read(probe, sizeof probe);
        if (more == 0)
            break;
        if (view->overLimit() || filled + more > kMaxContentSize)
            return false;
        // Doubling, or straight to the claimed size when that lies within the doubling (an
        // honest trailer past the first buffer's size).
        uint64_t next = std::min(capacity * 2, kMaxContentSize);
        if (claimed >= filled + more && claimed < next)
            next = claimed;
        capacity = std::max(next, filled + more);
        if (!owned_.setCapacity(capacity) || !owned_.append(probe, more))
            return false;
    }
    if (view->overLimit())
        return false;
    if (owned_.size() != 0 && owned_.size() < owned_.capacity())
        owned_.setCapacity(owned_.size());
    data_ = owned_.data();
    size_ = owned_.size();
    return true;
}

} // namespace zogme
