// Song times read from libgme without starting a song, with the file's tagged times, as the
// plug-in gives them when it starts one (an info-only emulator: no sound is set up).
#pragma once

#include <cstdint>
#include <optional>

#include "HostFiles.h"
#include "decoder/GmeHandles.h"
#include "decoder/ZoTaggedTimes.h"
#include "timing/PlayTime.h"

namespace ruxplay::isolation {

class TrackTimes {
public:
    bool load(ruxhost::MemoryFile* file);
    std::optional<SongTimes> times(uint32_t song) const;

private:
    zogme::GmeEmu emu_;
    zogme::ZoTaggedTimes tagged_;
};

} // namespace ruxplay::isolation
