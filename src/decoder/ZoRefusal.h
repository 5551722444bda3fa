// Why the decoder refused a file. The boundary can only answer 0 songs; the reason stays with
// the decoder (and with the host program's own replay of the open) so that tests can tell one
// refusal from another and a program can say which it was.
#pragma once

#include <cstdint>

namespace zogme {

enum class ZoRefusal : uint8_t {
    None,
    Unreadable,
    TooLarge,
    DamagedGzip,
    StillGzip,
    RateOutsideWindow,
    VgmClockOutsideWindow,
    VgmPcmOutsideFile,
    VgmLoopWithoutWait,
    VgmUndeclaredPsg,
    VgmYm2612WithoutClock,
    VgmNotRewritable,
    NsfeWithoutData,
    NsfShortPlayPeriod,
    UnknownType,
    LibgmeRefused,
    NoSongs,
    OutOfMemory,
};

// A short English phrase that fits "not a game-music file the plug-in can play (...)".
constexpr const char* refusalText(ZoRefusal r) {
    switch (r) {
    case ZoRefusal::None:
        return "not refused";
    case ZoRefusal::Unreadable:
        return "its content cannot be read";
    case ZoRefusal::TooLarge:
        return "content over the 256 MiB limit";
    case ZoRefusal::DamagedGzip:
        return "a damaged gzip stream";
    case ZoRefusal::StillGzip:
        return "still gzip after unwrapping";
    case ZoRefusal::RateOutsideWindow:
        return "a sample rate outside what its type can run at";
    case ZoRefusal::VgmClockOutsideWindow:
        return "a VGM chip clock outside its window";
    case ZoRefusal::VgmPcmOutsideFile:
        return "a VGM PCM read outside the file";
    case ZoRefusal::VgmLoopWithoutWait:
        return "a VGM loop that waits for nothing";
    case ZoRefusal::VgmUndeclaredPsg:
        return "a VGM write to a second PSG its header does not declare";
    case ZoRefusal::VgmYm2612WithoutClock:
        return "a VGM YM2612 write without a YM2612 clock";
    case ZoRefusal::VgmNotRewritable:
        return "a VGM stream that cannot be rewritten safely";
    case ZoRefusal::NsfeWithoutData:
        return "an NSFE without a DATA chunk";
    case ZoRefusal::NsfShortPlayPeriod:
        return "an NSF play period below 1000 us";
    case ZoRefusal::UnknownType:
        return "unknown format or too short";
    case ZoRefusal::LibgmeRefused:
        return "libgme refused it";
    case ZoRefusal::NoSongs:
        return "no songs";
    case ZoRefusal::OutOfMemory:
        return "out of memory";
    }
    return "unknown reason";
}

} // namespace zogme
