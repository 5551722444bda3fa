// libFuzzer target: the gzip view with tar member selection over arbitrary bytes, checked
// against the rules the decoder and the player rely on: no read ever delivers more than asked
// or goes past the content limit, Seek answers never pass their target or the limit, and the
// bytes read after a seek are the bytes found at that offset by reading from the start.
// (GetSize is only the trailer's or a tar header's claim: content that is no archive may hold
// more.)
#include <algorithm>
#include <cstring>
#include <vector>

#include "FuzzStats.h"
#include "HostFiles.h"
#include "gzfile/ZoContentLimit.h"
#include "gzfile/ZoGzFile.h"

namespace {

void require(bool rule) {
    if (!rule)
        __builtin_trap();
}

// Bounds the work per input: a small input can claim, and even hold, far more than this.
constexpr uint64_t kMaxRead = uint64_t{8} << 20;
constexpr uint32_t kChunks[] = {1, 7, 512, 4096, 65536};

// Reads up to `limit` bytes in chunks of changing size; returns them.
std::vector<uint8_t> readAll(zogme::ZoGzFile* view, uint64_t limit) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> buf(65536);
    for (size_t i = 0; out.size() < limit; ++i) {
        const uint32_t ask = static_cast<uint32_t>(std::min<uint64_t>(
            kChunks[i % (sizeof kChunks / sizeof kChunks[0])], limit - out.size()));
        const uint32_t got = view->Read(buf.data(), ask);
        require(got <= ask);
        out.insert(out.end(), buf.begin(), buf.begin() + got);
        if (got < ask)
            break;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zogme::fuzz::countInput(data, size, 0);
    auto file = ruxhost::MemoryFile::create(std::vector<uint8_t>(data, data + size));
    zogme::ZoGzFile* view = zogme::ZoGzFile::create();
    require(view != nullptr);
    if (view->attach(file.get())) {
        const uint64_t regionSize = view->GetSize();
        const std::vector<uint8_t> whole = readAll(view, kMaxRead);
        require(view->Seek(0, 1) == whole.size());

        // Seeks from each origin, including ones before the start and past the end.
        const int64_t targets[] = {0,
                                   1,
                                   static_cast<int64_t>(whole.size() / 2),
                                   static_cast<int64_t>(whole.size()),
                                   static_cast<int64_t>(regionSize) + 5,
                                   -3};
        for (int64_t target : targets)
            for (uint32_t origin : {0u, 1u, 2u}) {
                const uint64_t at = view->Seek(target, origin);
                // The view stops one byte past the limit, which shows that it was passed.
                require(at <= zogme::kMaxContentSize + 1);
                // Never past the target; short of it only at the end of the stream (see below).
                if (origin == 0 && target >= 0)
                    require(at <= static_cast<uint64_t>(target));
                if (at < whole.size()) {
                    const std::vector<uint8_t> tail = readAll(view, 600);
                    // It may deliver fewer: a Read stops at the end of the wrapped file even
                    // while zlib still holds output, so reads (and the reads a forward seek
                    // makes) in other steps can end a few hundred bytes earlier.
                    const size_t n = std::min(tail.size(), whole.size() - at);
                    require(n == 0 || std::memcmp(tail.data(), whole.data() + at, n) == 0);
                }
            }
        require(view->Seek(0, 0) == 0);
    }
    require(view->Release() == 0);
    require(file->refCount() == 1);
    return 0;
}
