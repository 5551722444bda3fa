#include "decoder/checks/ZoFormatChecks.h"
#include "formats/ZoBytesRead.h"

namespace zogme {

namespace {

constexpr size_t kHeaderSize = 0x80;

// The shortest play period libgme is handed, in microseconds: a call rate of 1 kHz. Real music
// is called at the NES's 60 or 50 Hz (16639-20000 us), the fastest sound engines at a few hundred
// Hz. libgme calls the play routine once per period however long the routine runs, so shorter
// periods only slow the emulation down: with all expansion chips on, 1000 us still renders twice
// as fast as real time, 100 us four and a half times slower than it, 7 us (fuzzing) not at all.
constexpr unsigned kShortestPlayPeriod = 1000;

} // namespace

ZoCheckVerdict checkNsf(const uint8_t* data, size_t size, uint32_t) {
    if (size < kHeaderSize)
        return ZoCheckVerdict::play(); // libgme refuses it itself
    // As libgme picks it: the PAL period only when the flags say PAL alone; 0 is the standard.
    const bool palOnly = (data[0x7A] & 3) == 1;
    const unsigned period = le16(data + (palOnly ? 0x78 : 0x6E));
    return period != 0 && period < kShortestPlayPeriod
               ? ZoCheckVerdict::refuse(ZoRefusal::NsfShortPlayPeriod)
               : ZoCheckVerdict::play();
}

} // namespace zogme
