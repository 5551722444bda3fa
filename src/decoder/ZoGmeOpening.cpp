/*
 * Turns a host file into a libgme emulator, or into one named reason why not. The file's block is
 * unwrapped, checked and handed to libgme in that order, each step using what the previous one
 * produced, and the first refusal ends the open with an empty emulator.
 */
#include "decoder/ZoGmeOpening.h"

#include <cstring>

namespace zogme {

namespace {

ZoRefusal unwrapRefusal(ZoUnwrappedContent::Failure f) {
    switch (f) {
    case ZoUnwrappedContent::Failure::TooLarge:
        return ZoRefusal::TooLarge;
    case ZoUnwrappedContent::Failure::Damaged:
        return ZoRefusal::DamagedGzip;
    case ZoUnwrappedContent::Failure::NoMemory:
        return ZoRefusal::OutOfMemory;
    case ZoUnwrappedContent::Failure::None:
        break;
    }
    // Reached when loading failed without naming a reason.
    return ZoRefusal::Unreadable;
}

} // namespace

uint32_t resolveSampleRate(const rux::RuxMediaInfo* request, int32_t settingRate) {
    uint32_t rate = 44100;
    if (request != nullptr)
        rate = request->sampleRate;
    // A setting of -48000 forces 48000 over any request, while 48000 counts only if the request
    // says 0. Negating in 64 bits keeps INT32_MIN from overflowing.
    if (settingRate < 0)
        rate = static_cast<uint32_t>(-static_cast<int64_t>(settingRate));
    else if (rate == 0)
        rate = static_cast<uint32_t>(settingRate);
    return rate;
}

GmeEmu ZoGmeOpening::open(rux::IRuxFile* file, uint32_t rate) {
    refusal_ = ZoRefusal::None;
    libgmeError_[0] = 0;
    const uint8_t* block = nullptr;
    uint64_t blockSize = 0;
    if (file == nullptr || file->GetBuffer(&block, &blockSize) == 0) {
        refusal_ = ZoRefusal::Unreadable;
        return GmeEmu();
    }
    if (!content_.load(file, block, blockSize)) {
        refusal_ = unwrapRefusal(content_.failure());
        return GmeEmu();
    }
    const auto size = static_cast<uint32_t>(content_.size());
    // Empty content may have a null pointer and goes on to the check.
    if (size != 0 && content_.data() == nullptr) {
        refusal_ = ZoRefusal::Unreadable;
        return GmeEmu();
    }
    if (!check_.examine(content_.data(), size, rate)) {
        refusal_ = check_.refusal();
        return GmeEmu();
    }
    const char* error = nullptr;
    GmeEmu emu =
        gmeOpen(check_.data(), static_cast<long>(check_.size()), static_cast<long>(rate), &error);
    if (!emu) {
        // libgme's answer for content too short to type or of no type it knows.
        if (error == nullptr || std::strcmp(error, gme_wrong_file_type) == 0) {
            refusal_ = ZoRefusal::UnknownType;
        } else {
            refusal_ = ZoRefusal::LibgmeRefused;
            // Copies at most 95 characters; strncpy adds no terminator to a longer text, so the
            // last byte, zero since construction, ends it.
            std::strncpy(libgmeError_, error, sizeof libgmeError_ - 1);
        }
        return GmeEmu();
    }
    if (gme_track_count(emu.get()) <= 0) {
        refusal_ = ZoRefusal::NoSongs;
        return GmeEmu();
    }
    return emu;
}

} // namespace zogme
