// A read-only file over another file that holds gzip: decompresses on demand and, when the
// content starts with tar headers, exposes only the archive's first regular file. The content
// is that of every member in turn, as gzip -d gives it; no more than kMaxContentSize bytes of
// it are ever decompressed.
#pragma once

#include "boundary/RuxPtr.h"
#include "gzfile/ZoRuxFileImpl.h"
#include "gzfile/ZoZStream.h"

#include <memory>

namespace zogme {

class ZoGzFile final : public ZoRuxFileImpl {
public:
    static constexpr uint32_t kInputBlockSize = 16384;
    // Tar headers, the data a forward seek skips and Reads smaller than this are decompressed
    // in steps of this size and served from there: zlib's fast loop only runs while enough
    // output room is left, and every inflate call ends by copying its output into zlib's
    // window, so small steps cost far more per byte. Larger Reads decompress straight into
    // the caller's buffer.
    static constexpr uint32_t kAheadSize = 131072;

    // A view with one reference and no file, or null when out of memory.
    static ZoGzFile* create();

    // Called once, right after create. Fails unless file starts with 1F 8B and its last 4
    // bytes (the gzip trailer's uncompressed size, kept as a hint) can be read; on success holds
    // one reference to file, and positions are those of the selected region.
    bool attach(rux::IRuxFile* file);

    // Bytes delivered from the region; fewer than asked at its end, at the end of the stream,
    // where the stream is damaged (what came before the damage is delivered), or at the limit.
    uint32_t RUX_CALL Read(void* buffer, uint32_t size) override;
    // Positions are relative to the region's start. A backward move decompresses again from
    // the beginning; a forward move decompresses and discards, stopping at the region's end
    // or the stream's end.
    uint64_t RUX_CALL Seek(int64_t offset, uint32_t origin) override;
    // The region's size as the headers claim it: a tar member's header, or else the last
    // trailer's size, which is only a hint (the stream may hold less, or more: a trailer keeps
    // the size modulo 2^32 and the last member's alone). Origin 2 of Seek counts from it.
    uint64_t RUX_CALL GetSize() override { return claimedSize_; }
    rux::HostInt RUX_CALL GetName(rux::WideChar* buffer, uint32_t size) override;

    // Decompressing reached the limit with the region going on: the content is too large to
    // be used, whatever the Reads delivered.
    bool overLimit() const { return overLimit_; }

private:
    ZoGzFile() = default;
    ~ZoGzFile() override = default;

    void restart();
    void selectTarMember();
    uint32_t read(uint8_t* out, uint32_t size, bool ahead);
    // Inflates into out, which receives the stream from offset at on (where zlib's output
    // stands), until something comes; the bytes it adds within the region, and end set when
    // the stream or the region ended or no input is left.
    uint32_t inflateStep(uint8_t* out, uint32_t room, uint64_t at, bool* end);
    // Gives zlib the next compressed input; false when the file has no more.
    bool takeInput();
    // Decompresses the next step into the empty block ahead; false when nothing came or the
    // block cannot be allocated, which ends the stream as zlib's own lack of memory would.
    bool fillAhead();

    rux::RuxPtr<rux::IRuxFile> file_;
    ZoZStream stream_;
    uint8_t input_[kInputBlockSize];
    // The compressed file as one block when it offers one (GetBuffer): zlib then reads it in
    // place, with no copy and no inflate call cut short for more input. Stays file_'s.
    const uint8_t* whole_ = nullptr;
    uint64_t wholeSize_ = 0;
    uint64_t wholeAt_ = 0; // what has been given to zlib
    // Decompressed bytes from position on that no Read has taken yet. Allocated on first use:
    // content that is no archive, and an archive whose member comes first, never need it.
    std::unique_ptr<uint8_t[]> ahead_;
    uint32_t aheadBegin_ = 0;
    uint32_t aheadEnd_ = 0;
    // In the decompressed stream, counted from its first byte.
    uint64_t position_ = 0;
    uint32_t trailerSize_ = 0;
    uint64_t regionStart_ = 0;
    // Where Reads stop: a tar member's claimed end, or else the limit's; never past the limit.
    uint64_t regionEnd_ = 0;
    uint64_t claimedSize_ = 0;
    // The last inflate call ended a member; whatever follows is taken as the next member.
    bool memberEnded_ = false;
    bool overLimit_ = false;
};

} // namespace zogme
