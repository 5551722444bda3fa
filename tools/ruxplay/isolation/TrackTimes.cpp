#include "isolation/TrackTimes.h"

#include <gme/gme.h>

#include "content/Sniff.h"
#include "formats/ZoGzipMagic.h"
#include "gzfile/ZoContentLimit.h"

namespace ruxplay::isolation {

bool TrackTimes::load(ruxhost::MemoryFile* file) {
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    if (file == nullptr || file->GetBuffer(&data, &size) == 0)
        return false;
    const auto unwrapped = unwrapGzip(data, static_cast<size_t>(size));
    if (!unwrapped && (size > zogme::kMaxContentSize || zogme::isGzipMagic(data, size)))
        return false; // the plug-in refuses it too
    if (unwrapped) {
        data = unwrapped->data();
        size = unwrapped->size();
    }
    // libgme 0.6.5 takes any gzip for a VGZ and inflates it without a bound; gzip left
    // after the unwrapping is refused, as the plug-in refuses it.
    if (zogme::isGzipMagic(data, size))
        return false;
    emu_ = zogme::gmeOpen(data, static_cast<long>(size), gme_info_only);
    if (emu_)
        tagged_.read(gme_type(emu_.get()), data, static_cast<size_t>(size));
    return emu_ != nullptr;
}

std::optional<SongTimes> TrackTimes::times(uint32_t song) const {
    if (!emu_ || song == 0 || static_cast<int>(song) > gme_track_count(emu_.get()))
        return std::nullopt;
    const int track = static_cast<int>(song) - 1;
    const zogme::GmeInfo t = zogme::gmeTrackInfo(emu_.get(), track);
    if (!t)
        return std::nullopt;
    const zogme::ZoSongTimes ms = tagged_.songTimes(*t, track);
    static_assert(kTicksPerMs == zogme::kTimeUnitsPerMs, "ticks are the host's time units");
    return SongTimes{zogme::timeUnitsOf(ms.duration), zogme::timeUnitsOf(ms.loop),
                     zogme::timeUnitsOf(ms.fade)};
}

} // namespace ruxplay::isolation
