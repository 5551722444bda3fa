#include "gzfile/ZoGzFile.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "formats/ZoBytesRead.h"
#include "formats/ZoGzipMagic.h"
#include "gzfile/ZoContentLimit.h"
#include "gzfile/ZoTarHeader.h"

namespace zogme {

namespace {

constexpr uint32_t kGzipHeaderSize = 10;
constexpr uint32_t kTarBlockSize = sizeof(ZoTarHeader);
constexpr uint64_t kMaxZlibInput = uint64_t{1} << 30;
// Nothing past this is decompressed: one byte beyond the limit, so that reaching it shows the
// content is larger than the limit allows.
constexpr uint64_t kStreamCap = kMaxContentSize + 1;

} // namespace

ZoGzFile* ZoGzFile::create() {
    return new (std::nothrow) ZoGzFile();
}

bool ZoGzFile::attach(rux::IRuxFile* file) {
    if (file == nullptr || file_ != nullptr)
        return false;
    uint8_t header[kGzipHeaderSize];
    file->Seek(0, 0);
    if (file->Read(header, kGzipHeaderSize) != kGzipHeaderSize ||
        !isGzipMagic(header, kGzipHeaderSize))
        return false;
    // The rest of the header is zlib's to check: the stream simply ends early when it is bad.
    uint8_t trailer[4];
    file->Seek(-4, 2);
    if (file->Read(trailer, sizeof trailer) != sizeof trailer)
        return false;
    trailerSize_ = le32(trailer);
    file->Seek(0, 0);

    file_ = rux::RuxPtr<rux::IRuxFile>::share(file);
    const uint8_t* whole = nullptr;
    uint64_t wholeSize = 0;
    if (file->GetBuffer(&whole, &wholeSize) != 0 && whole != nullptr) {
        whole_ = whole;
        wholeSize_ = wholeSize;
    }
    selectTarMember();
    return true;
}

uint32_t RUX_CALL ZoGzFile::Read(void* buffer, uint32_t size) {
    // A Read that takes the rest of the region gains nothing from decompressing ahead.
    const bool ahead = size < kAheadSize && position_ + size < regionStart_ + claimedSize_;
    return read(static_cast<uint8_t*>(buffer), size, ahead);
}

uint32_t ZoGzFile::read(uint8_t* out, uint32_t size, bool ahead) {
    if (file_ == nullptr)
        return 0;
    if (!stream_.initialised() && !stream_.initInflate())
        return 0;
    uint32_t delivered = 0;
    while (delivered < size) {
        if (aheadBegin_ == aheadEnd_) {
            if (!ahead) {
                bool end = false;
                const uint32_t produced =
                    inflateStep(out + delivered, size - delivered, position_, &end);
                position_ += produced;
                delivered += produced;
                if (end || produced == 0)
                    break;
                continue;
            }
            if (!fillAhead())
                break;
        }
        const uint32_t n = std::min(aheadEnd_ - aheadBegin_, size - delivered);
        std::memcpy(out + delivered, ahead_.get() + aheadBegin_, n);
        aheadBegin_ += n;
        position_ += n;
        delivered += n;
    }
    return delivered;
}

bool ZoGzFile::takeInput() {
    if (whole_ != nullptr) {
        // zlib counts its input in 32 bits.
        const auto got =
            static_cast<uint32_t>(std::min<uint64_t>(wholeSize_ - wholeAt_, kMaxZlibInput));
        stream_.setInput(whole_ + wholeAt_, got);
        wholeAt_ += got;
        return got != 0;
    }
    const uint32_t got = file_->Read(input_, kInputBlockSize);
    stream_.setInput(input_, got);
    return got != 0;
}

uint32_t ZoGzFile::inflateStep(uint8_t* out, uint32_t room, uint64_t at, bool* end) {
    *end = at >= regionEnd_;
    if (*end)
        return 0; // nothing more of the region, so nothing more is decompressed
    uint32_t written = 0;
    // A call can end having only read a header or a trailer (the input ran out there, or a
    // member ended): the next one goes on, so that nothing ends early.
    while (written == 0 && !*end) {
        if (!stream_.hasInput() && !takeInput()) {
            *end = true;
            break;
        }
        if (memberEnded_ && !stream_.nextMember()) {
            *end = true;
            break;
        }
        memberEnded_ = false;
        const ZoZStream::Inflated result = stream_.inflateInto(out, room, &written);
        // A damaged stream ends here; what came before the damage stays delivered.
        *end = result == ZoZStream::Inflated::Stop;
        memberEnded_ = result == ZoZStream::Inflated::MemberEnd;
    }
    uint64_t produced = written;
    if (at + produced >= regionEnd_) {
        // zlib may already have written past the region; those bytes are not counted.
        produced = at < regionEnd_ ? regionEnd_ - at : 0;
        *end = true;
        if (regionEnd_ == kStreamCap && produced != 0)
            overLimit_ = true;
    }
    return static_cast<uint32_t>(produced);
}

bool ZoGzFile::fillAhead() {
    aheadBegin_ = 0;
    aheadEnd_ = 0;
    if (!ahead_)
        ahead_.reset(new (std::nothrow) uint8_t[kAheadSize]);
    if (!ahead_)
        return false;
    // Never more than the region holds: what lies beyond it is never delivered.
    const auto room = static_cast<uint32_t>(
        std::min<uint64_t>(kAheadSize, regionEnd_ - std::min<uint64_t>(position_, regionEnd_)));
    bool end = false;
    aheadEnd_ = room == 0 ? 0 : inflateStep(ahead_.get(), room, position_, &end);
    return aheadEnd_ != 0;
}

uint64_t RUX_CALL ZoGzFile::Seek(int64_t offset, uint32_t origin) {
    if (file_ == nullptr)
        return 0;
    auto base = static_cast<int64_t>(regionStart_);
    if (origin == 1)
        base = static_cast<int64_t>(position_);
    else if (origin == 2)
        base = static_cast<int64_t>(regionStart_ + claimedSize_);
    // base is below 2^34, so only a huge positive offset can overflow.
    const int64_t target = offset > std::numeric_limits<int64_t>::max() - base
                               ? std::numeric_limits<int64_t>::max()
                               : base + offset;
    // Bytes before the region (the archive's headers) are not part of this file.
    const uint64_t wanted =
        static_cast<uint64_t>(std::max<int64_t>(target, static_cast<int64_t>(regionStart_)));

    if (wanted == position_)
        return position_ - regionStart_;
    if (wanted < position_)
        restart();
    if (!stream_.initialised() && !stream_.initInflate())
        return position_ - regionStart_;
    while (position_ < wanted) {
        if (aheadBegin_ == aheadEnd_ && !fillAhead())
            break;
        const auto n =
            static_cast<uint32_t>(std::min<uint64_t>(aheadEnd_ - aheadBegin_, wanted - position_));
        aheadBegin_ += n;
        position_ += n;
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
    wholeAt_ = 0;
    memberEnded_ = false;
    position_ = 0;
    aheadBegin_ = 0;
    aheadEnd_ = 0;
}

// Runs once from attach, with the region the whole stream, so positions here are offsets in
// the decompressed stream.
void ZoGzFile::selectTarMember() {
    regionStart_ = 0;
    regionEnd_ = kStreamCap;
    uint64_t dataOffset = 0; // where the walk left the stream
    bool first = true;
    ZoTarHeader copy;
    auto nextHeader = [&]() -> const ZoTarHeader* {
        const bool ahead = !first;
        first = false;
        if (ahead && aheadBegin_ == aheadEnd_)
            fillAhead();
        if (aheadEnd_ - aheadBegin_ >= kTarBlockSize) {
            // Read where it lies.
            const auto* header = reinterpret_cast<const ZoTarHeader*>(ahead_.get() + aheadBegin_);
            aheadBegin_ += kTarBlockSize;
            position_ += kTarBlockSize;
            return header;
        }
        // The first block comes straight from the stream: content that is no archive, by far
        // the most common, then costs nothing more than it.
        if (read(reinterpret_cast<uint8_t*>(&copy), kTarBlockSize, ahead) < kTarBlockSize)
            return nullptr;
        return &copy;
    };
    auto skip = [&](uint64_t padded) { dataOffset = Seek(static_cast<int64_t>(padded), 1); };
    const ZoTarFind find = findFirstTarFile(nextHeader, skip);
    const bool archive = find.archive;
    const uint64_t memberSize = find.size;
    if (find.found)
        dataOffset = position_; // just past the file's header
    if (!archive) {
        // Content that is no archive runs to the stream's end; the trailer's size only hints.
        regionStart_ = 0;
        claimedSize_ = trailerSize_;
        Seek(0, 0);
        return;
    }
    regionStart_ = std::min(dataOffset, kStreamCap);
    claimedSize_ = memberSize;
    regionEnd_ = std::min(dataOffset + memberSize, kStreamCap);
    // What was decompressed ahead may run past the member; the stream is then spent at its end.
    const uint64_t left = regionEnd_ - std::min<uint64_t>(position_, regionEnd_);
    if (aheadEnd_ - aheadBegin_ > left)
        aheadEnd_ = aheadBegin_ + static_cast<uint32_t>(left);
    Seek(0, 0);
}

} // namespace zogme
