#include "gzfile/ZoZStream.h"

namespace zogme {

namespace {
// 15 bits of window, plus 32 for automatic recognition of a gzip or zlib header.
constexpr int kWindowBitsAutoHeader = 15 + 32;
// The same window, gzip headers only.
constexpr int kWindowBitsGzip = 15 + 16;
} // namespace

bool ZoZStream::initInflate() {
    return inflateInit2_(&stream_, kWindowBitsAutoHeader, ZLIB_VERSION,
                         static_cast<int>(sizeof(z_stream))) == Z_OK;
}

bool ZoZStream::nextMember() {
    return inflateReset2(&stream_, kWindowBitsGzip) == Z_OK;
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

ZoZStream::Inflated ZoZStream::inflateInto(uint8_t* out, uint32_t room, uint32_t* written) {
    stream_.next_out = out;
    stream_.avail_out = room;
    const int rc = inflate(&stream_, Z_SYNC_FLUSH);
    *written = room - stream_.avail_out;
    if (rc == Z_OK)
        return Inflated::More;
    return rc == Z_STREAM_END ? Inflated::MemberEnd : Inflated::Stop;
}

} // namespace zogme
