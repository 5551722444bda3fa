#include "gzfile/ZoGzFile.h"

#include <algorithm>
#include <limits>
#include <new>

#include "gzfile/ZoTarHeader.h"

namespace zogme {

namespace {

constexpr uint32_t kGzipHeaderSize = 10;
constexpr uint32_t kTarBlockSize = sizeof(ZoTarHeader);

uint32_t readLe32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

} // namespace

ZoGzFile* ZoGzFile::create() {
    return new (std::nothrow) ZoGzFile();
}

bool ZoGzFile::attach(rux::IRuxFile* file) {
    if (file == nullptr || file_ != nullptr)
        return false;
    uint8_t header[kGzipHeaderSize];
    file->Seek(0, 0);
    if (file->Read(header, kGzipHeaderSize) != kGzipHeaderSize || header[0] != 0x1F ||
        header[1] != 0x8B)
        return false;
    // The rest of the header is zlib's to check: the stream simply ends early when it is bad.
    uint8_t trailer[4];
    file->Seek(-4, 2);
    if (file->Read(trailer, sizeof trailer) != sizeof trailer)
        return false;
    trailerSize_ = readLe32(trailer);
    file->Seek(0, 0);

    file_ = rux::RuxPtr<rux::IRuxFile>::share(file);
    regionStart_ = 0;
    regionEnd_ = trailerSize_;
    selectTarMember();
    return true;
}

uint32_t RUX_CALL ZoGzFile::Read(void* buffer, uint32_t size) {
    if (file_ == nullptr)
        return 0;
    if (!stream_.initialised() && !stream_.initInflate())
        return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t delivered = 0;
    while (delivered < size) {
        if (!stream_.hasInput()) {
            const uint32_t got = file_->Read(input_, kInputBlockSize);
            if (got == 0)
                break;
            stream_.setInput(input_, got);
        }
        const bool more = stream_.inflateInto(out + delivered, size - delivered);
        uint32_t produced = stream_.totalOut() - static_cast<uint32_t>(position_);
        bool end = !more;
        if (position_ + produced > regionEnd_) {
            // zlib may already have written past the region; those bytes are not counted.
            produced = position_ < regionEnd_ ? static_cast<uint32_t>(regionEnd_ - position_) : 0;
            end = true;
        }
        position_ += produced;
        delivered += produced;
        if (end || produced == 0)
            break;
    }
    return delivered;
}

uint64_t RUX_CALL ZoGzFile::Seek(int64_t offset, uint32_t origin) {
    if (file_ == nullptr)
        return 0;
    int64_t base = regionStart_;
    if (origin == 1)
        base = static_cast<int64_t>(position_);
    else if (origin == 2)
        base = regionEnd_;
    // base is below 2^33, so only a huge positive offset can overflow.
    const int64_t target = offset > std::numeric_limits<int64_t>::max() - base
                               ? std::numeric_limits<int64_t>::max()
                               : base + offset;
    // Bytes before the region (the archive's headers) are not part of this file.
    const uint64_t wanted = static_cast<uint64_t>(std::max<int64_t>(target, regionStart_));

    if (wanted == position_)
        return position_ - regionStart_;
    if (wanted < position_)
        restart();
    uint8_t scratch[kSkipStepSize];
    while (position_ < wanted) {
        const auto step =
            static_cast<uint32_t>(std::min<uint64_t>(kSkipStepSize, wanted - position_));
        if (Read(scratch, step) < step)
            break;
    }
    return position_ - regionStart_;
}

rux::HostInt RUX_CALL ZoGzFile::GetName(rux::WideChar* buffer, uint32_t size) {
    if (file_ == nullptr)
        return ZoRuxFileImpl::GetName(buffer, size);
    return file_->GetName(buffer, size);
}

void ZoGzFile::restart() {
    stream_.reset();
    file_->Seek(0, 0);
    position_ = 0;
}

// Runs once from attach, with the region still the whole stream, so positions here are
// offsets in the decompressed stream.
void ZoGzFile::selectTarMember() {
    uint32_t dataOffset = 0;
    uint32_t memberSize = trailerSize_;
    for (;;) {
        ZoTarHeader header;
        if (Read(&header, kTarBlockSize) < kTarBlockSize || !tarChecksumMatches(header))
            break;
        dataOffset += kTarBlockSize;
        memberSize = tarOctal(header.size);
        if (tarIsRegularFile(header))
            break;
        const uint64_t padded =
            (uint64_t{memberSize} + kTarBlockSize - 1) / kTarBlockSize * kTarBlockSize;
        dataOffset = static_cast<uint32_t>(Seek(static_cast<int64_t>(padded), 1));
        memberSize = 0;
    }
    regionStart_ = dataOffset;
    // A size claimed past 4 GiB is held at the largest end, not wrapped to before the start.
    regionEnd_ = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{dataOffset} + memberSize,
                                                          std::numeric_limits<uint32_t>::max()));
    Seek(0, 0);
}

} // namespace zogme
