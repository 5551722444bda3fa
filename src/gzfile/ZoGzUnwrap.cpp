#include "gzfile/ZoGzUnwrap.h"

#include <algorithm>

#include "boundary/RuxPtr.h"
#include "gzfile/ZoGzFile.h"

namespace zogme {

namespace {

// Deflate cannot expand its input more than this (a 258-byte match per two bits).
constexpr uint64_t kMaxDeflateRatio = 1032;
// The first buffer is never larger than this, whatever the trailer claims: a damaged or
// hostile trailer must not make us commit gigabytes for a small file. Real content beyond it
// grows the buffer as it arrives.
constexpr uint64_t kMaxFirstBuffer = uint64_t{16} << 20;

bool isGzip(const uint8_t* block, uint64_t size) {
    return block != nullptr && size >= 2 && block[0] == 0x1F && block[1] == 0x8B;
}

} // namespace

bool ZoUnwrappedContent::load(rux::IRuxFile* file, const uint8_t* block, uint64_t size) {
    owned_.reset();
    data_ = block;
    size_ = size;
    if (!isGzip(block, size))
        return true;
    data_ = nullptr;
    size_ = 0;

    rux::RuxPtr<ZoGzFile> view(ZoGzFile::create());
    if (!view || !view->attach(file))
        return false;
    // The view delivers at most this much; the trailer it comes from is untrusted, so the
    // buffer follows what really decompresses instead.
    const uint64_t wanted = view->GetSize();
    if (wanted == 0)
        return true;
    uint64_t capacity = std::min({wanted, size * kMaxDeflateRatio, kMaxFirstBuffer});
    auto* buffer = static_cast<uint8_t*>(std::malloc(capacity));
    if (buffer == nullptr)
        return false;
    owned_.reset(buffer);

    uint64_t filled = 0;
    for (;;) {
        const auto ask = static_cast<uint32_t>(capacity - filled);
        const uint32_t got = view->Read(owned_.get() + filled, ask);
        filled += got;
        if (got < ask || filled == wanted)
            break;
        const uint64_t grown = std::min(capacity * 2, wanted);
        auto* bigger = static_cast<uint8_t*>(std::realloc(owned_.get(), grown));
        if (bigger == nullptr)
            return false;
        owned_.release();
        owned_.reset(bigger);
        capacity = grown;
    }
    if (filled != 0 && filled < capacity) {
        if (auto* fitted = static_cast<uint8_t*>(std::realloc(owned_.get(), filled))) {
            owned_.release();
            owned_.reset(fitted);
        }
    }
    data_ = owned_.get();
    size_ = filled;
    return true;
}

} // namespace zogme
