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
    // After a member's end: reads the next input as another gzip member (a zlib header is not
    // taken there, nor anything else: gzip -d ignores what follows the last member). Keeps the
    // window and the unconsumed input.
    bool nextMember();
    // Back to the zero-filled, uninitialised stream; harmless when never initialised.
    void reset();

    bool hasInput() const { return stream_.avail_in != 0; }
    void setInput(const uint8_t* data, uint32_t size);

    enum class Inflated {
        More,      // Z_OK: the member goes on
        MemberEnd, // a gzip member ended with its CRC-32 and length checked by zlib
        Stop,      // an error: damaged data, a failed check, no progress possible
    };
    // One inflate call with Z_SYNC_FLUSH into out; *written is what it put there.
    Inflated inflateInto(uint8_t* out, uint32_t room, uint32_t* written);

private:
    z_stream stream_;
};

} // namespace zogme
