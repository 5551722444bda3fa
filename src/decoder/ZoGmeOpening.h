// The steps of an open up to libgme's emulator: the file's block, the unwrapping, the content
// check and libgme's own open. Each step that refuses the file names why. The decoder opens
// through it; the host program, which sees only the boundary's 0, replays it on a refused file
// to say which step refused it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "boundary/RuxInterfaces.h"
#include "decoder/GmeHandles.h"
#include "decoder/ZoGmeContentCheck.h"
#include "decoder/ZoRefusal.h"
#include "gzfile/ZoGzUnwrap.h"

namespace zogme {

// The rate a decoder plays at: the request's (request may be null: 44100), unless the
// SampleRate setting forces one (negative), or the request leaves it open (0).
uint32_t resolveSampleRate(const rux::RuxMediaInfo* request, int32_t settingRate);

class ZoGmeOpening {
public:
    static constexpr size_t kErrorSize = 96;

    // The emulator for file's content at rate, with at least one song; null when a step
    // refuses the file, with refusal() saying why.
    GmeEmu open(rux::IRuxFile* file, uint32_t rate);

    ZoRefusal refusal() const { return refusal_; }
    // libgme's own words when it refused the content (LibgmeRefused), else "".
    const char* libgmeError() const { return libgmeError_; }

    // What the emulator was given, valid while this object and the file live.
    const ZoGmeContentCheck& content() const { return check_; }

private:
    ZoUnwrappedContent content_;
    ZoGmeContentCheck check_;
    ZoRefusal refusal_ = ZoRefusal::None;
    char libgmeError_[kErrorSize] = {};
};

} // namespace zogme
