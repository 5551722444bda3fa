// Owns one zlib inflate stream. This is the only code of the plug-in that talks to zlib, so
// the stream's set-up and tear-down are paired in one place (the host side has its own, which
// may throw: fixtures/GzArchives).
#pragma once

#include <zlib.h>

#include <cstdint>

namespace zogme {

class ZoZStream {
public:
    ZoZStream() : stream_() {}
    ~ZoZStream() { reset(); }
    ZoZStream(const ZoZStream&) = delete;
    ZoZStream& operator=(const ZoZStream&) = delete;

    // True once zlib has set up its state, which initInflate does.
    bool initialised() const { return stream_.state != nullptr; }
    // Sets up inflating with a 32 KiB window, taking a gzip or a zlib header as it comes.
    bool initInflate();
    // Back to the zero-filled, uninitialised stream; harmless when never initialised.
    void reset();

    bool hasInput() const { return stream_.avail_in != 0; }
    void setInput(const uint8_t* data, uint32_t size);
    // One inflate call with Z_SYNC_FLUSH into out; true when zlib answers Z_OK (false at the
    // end of the stream or on an error).
    bool inflateInto(uint8_t* out, uint32_t room);
    // zlib's running count of output bytes since initInflate, modulo 2^32.
    uint32_t totalOut() const { return static_cast<uint32_t>(stream_.total_out); }

private:
    z_stream stream_;
};

} // namespace zogme
