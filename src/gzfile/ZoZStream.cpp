#include "gzfile/ZoZStream.h"

namespace zogme {

namespace {
// 15 bits of window, plus 32 for automatic recognition of a gzip or zlib header.
constexpr int kWindowBitsAutoHeader = 15 + 32;
} // namespace

bool ZoZStream::initInflate() {
    return inflateInit2_(&stream_, kWindowBitsAutoHeader, ZLIB_VERSION,
                         static_cast<int>(sizeof(z_stream))) == Z_OK;
}

void ZoZStream::reset() {
    inflateEnd(&stream_);
    stream_ = z_stream();
}

void ZoZStream::setInput(const uint8_t* data, uint32_t size) {
    // zlib never writes through next_in; its declaration only predates const.
    stream_.next_in = const_cast<Bytef*>(data);
    stream_.avail_in = size;
}

bool ZoZStream::inflateInto(uint8_t* out, uint32_t room) {
    stream_.next_out = out;
    stream_.avail_out = room;
    return inflate(&stream_, Z_SYNC_FLUSH) == Z_OK;
}

} // namespace zogme
