// A read-only file over another file that holds a gzip member: decompresses on demand and,
// when the content starts with tar headers, exposes only the archive's first regular file.
#pragma once

#include "boundary/RuxPtr.h"
#include "gzfile/ZoRuxFileImpl.h"
#include "gzfile/ZoZStream.h"

namespace zogme {

class ZoGzFile final : public ZoRuxFileImpl {
public:
    static constexpr uint32_t kInputBlockSize = 16384;
    static constexpr uint32_t kSkipStepSize = 8192;

    // A view with one reference and no file, or null when out of memory.
    static ZoGzFile* create();

    // Called once, right after create. Fails unless file starts with 1F 8B and its last 4
    // bytes (the gzip trailer's uncompressed size) can be read; on success holds one reference
    // to file, and positions are those of the selected region.
    bool attach(rux::IRuxFile* file);

    // Bytes delivered from the region; fewer than asked at its end, at the end of the stream
    // or when the stream is corrupt.
    uint32_t RUX_CALL Read(void* buffer, uint32_t size) override;
    // Positions are relative to the region's start. A backward move decompresses again from
    // the beginning; a forward move decompresses and discards, stopping at the region's end
    // or the stream's end.
    uint64_t RUX_CALL Seek(int64_t offset, uint32_t origin) override;
    // The region's size as the headers claim it; the stream may hold less.
    uint64_t RUX_CALL GetSize() override { return uint64_t{regionEnd_} - regionStart_; }
    rux::HostInt RUX_CALL GetName(rux::WideChar* buffer, uint32_t size) override;

private:
    ZoGzFile() = default;
    ~ZoGzFile() override = default;

    void restart();
    void selectTarMember();

    rux::RuxPtr<rux::IRuxFile> file_;
    ZoZStream stream_;
    uint8_t input_[kInputBlockSize];
    // In the decompressed stream, counted from its first byte.
    uint64_t position_ = 0;
    uint32_t trailerSize_ = 0;
    uint32_t regionStart_ = 0;
    uint32_t regionEnd_ = 0;
};

} // namespace zogme
