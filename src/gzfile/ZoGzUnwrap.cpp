#include "gzfile/ZoGzUnwrap.h"

#include <algorithm>
#include <cstring>

#include "boundary/RuxPtr.h"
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
    return block != nullptr && size >= 2 && block[0] == 0x1F && block[1] == 0x8B;
}

} // namespace

bool ZoUnwrappedContent::load(rux::IRuxFile* file, const uint8_t* block, uint64_t size) {
    owned_.reset();
    failure_ = Failure::None;
    data_ = block;
    size_ = size;
    if (!isGzip(block, size) && size <= kMaxContentSize)
        return true;
    data_ = nullptr;
    size_ = 0;
    if (!isGzip(block, size))
        return fail(Failure::TooLarge); // refused before libgme copies it

    rux::RuxPtr<ZoGzFile> view(ZoGzFile::create());
    if (!view)
        return fail(Failure::NoMemory);
    if (!view->attach(file))
        return fail(Failure::Damaged);
    // The size the view claims is only a hint for the first buffer: what really decompresses
    // decides, and a full buffer is followed by a small probe, so that an honest claim costs
    // no second allocation.
    const uint64_t claimed = view->GetSize();
    uint64_t capacity = std::min({claimed, size * kMaxDeflateRatio, kMaxFirstBuffer});
    if (capacity != 0 && !reallocate(capacity))
        return fail(Failure::NoMemory);
    uint64_t filled = 0;
    for (;;) {
        if (filled < capacity) {
            const auto ask = static_cast<uint32_t>(capacity - filled);
            const uint32_t got = view->Read(owned_.get() + filled, ask);
            filled += got;
            if (got < ask)
                break;
        }
        uint8_t probe[kProbeSize];
        const uint32_t more = view->Read(probe, sizeof probe);
        if (more == 0)
            break;
        if (view->overLimit() || filled + more > kMaxContentSize)
            return fail(Failure::TooLarge);
        // Doubling, or straight to the claimed size when that lies within the doubling (an
        // honest trailer past the first buffer's size).
        uint64_t next = std::min(capacity * 2, kMaxContentSize);
        if (claimed >= filled + more && claimed < next)
            next = claimed;
        capacity = std::max(next, filled + more);
        if (!reallocate(capacity))
            return fail(Failure::NoMemory);
        std::memcpy(owned_.get() + filled, probe, more);
        filled += more;
    }
    if (view->overLimit())
        return fail(Failure::TooLarge);
    if (filled != 0 && filled < capacity)
        reallocate(filled);
    data_ = owned_.get();
    size_ = filled;
    return true;
}

bool ZoUnwrappedContent::fail(Failure why) {
    failure_ = why;
    return false;
}

bool ZoUnwrappedContent::reallocate(uint64_t capacity) {
    auto* bigger = static_cast<uint8_t*>(std::realloc(owned_.get(), capacity));
    if (bigger == nullptr)
        return false;
    owned_.release();
    owned_.reset(bigger);
    return true;
}

} // namespace zogme
