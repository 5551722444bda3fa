// The decoder's settings, read once from the store when a decoder is created.
#pragma once

#include <cstdint>

#include "boundary/RuxInterfaces.h"

namespace zogme {

struct ZoGmeSettings {
    // One of +-44100, +-48000, +-96000, +-192000. Negative: play at the absolute value whatever
    // the host requests; positive: the rate when the host requests none.
    int32_t sampleRate;
    bool accuracy;
    // Each within its range (ZoSettingNames.h).
    double stereoDepth;
    double treble;
    double bass;

    // Reads section General, validating and clamping each value. Values equal to a bound, and
    // values that are not a number, are kept as read.
    static ZoGmeSettings read(rux::IRuxConfig* store);
};

} // namespace zogme
