#include "decoder/checks/ZoVgmClocks.h"

#include "formats/ZoVgmFormat.h"

namespace zogme::vgm {

namespace {

constexpr uint32_t kDefaultPsgClock = 3579545;
constexpr uint32_t kPsgClockBits = 0x0FFFFFFF; // above: two chips, T6W28
constexpr uint32_t kFmClockBits = 0x3FFFFFFF;  // above: two chips
// libgme's YM2612 steps its chip by 144 * 1024 * rate / clock per output sample, truncated;
// with a clock above this many times the rate the step is 0 and it loops forever.
constexpr uint64_t kMaxYm2612ClockPerHz = 147456;

bool inside(uint32_t clock, ClockWindow w) {
    return clock >= w.lowest && clock <= w.highest;
}

// Before version 1.10 the header has one FM clock, at 0x10; libgme gives it to the YM2413 or
// the YM2612 after looking for the first command of either chip.
void oldFmClocks(const uint8_t* d, size_t size, uint32_t* ym2413, uint32_t* ym2612) {
    for (CommandCursor c(d, size, kHeaderSize, Lengths::Libgme); c.more();) {
        switch (c.op()) {
        case op::kEnd:
            return;
        case op::kYm2413Write:
            *ym2612 = 0;
            return;
        case op::kYm2612Port0:
        case op::kYm2612Port1:
            *ym2612 = *ym2413;
            *ym2413 = 0;
            return;
        case op::kYm2151Write:
            *ym2413 = 0;
            *ym2612 = 0;
            return;
        default:
            break;
        }
        const Extent e = c.extent();
        if (e.fit != Fit::Whole)
            return;
        c.next(e);
    }
}

} // namespace

void fmClocks(const uint8_t* d, size_t size, uint32_t* ym2413, uint32_t* ym2612) {
    *ym2413 = le32(d + kYm2413ClockField);
    *ym2612 = le32(d + kYm2612ClockField);
    if (*ym2413 != 0 && le32(d + kVersionField) < 0x110)
        oldFmClocks(d, size, ym2413, ym2612);
}

uint32_t ym2612Clock(const uint8_t* d, size_t size) {
    uint32_t ym2413 = 0;
    uint32_t ym2612 = 0;
    fmClocks(d, size, &ym2413, &ym2612);
    return ym2612;
}

bool clocksRunnable(const uint8_t* d, size_t size, uint32_t rate) {
    uint32_t ym2413 = 0;
    uint32_t ym2612 = 0;
    fmClocks(d, size, &ym2413, &ym2612);
    // libgme emulates the YM2413 only when no YM2612 plays.
    if (ym2612 != 0 && !inside(ym2612 & kFmClockBits, kYm2612Clocks))
        return false;
    if (ym2612 == 0 && ym2413 != 0 && !inside(ym2413 & kFmClockBits, kYm2413Clocks))
        return false;
    if ((ym2612 & kFmClockBits) > kMaxYm2612ClockPerHz * rate)
        return false;
    uint32_t psg = le32(d + kPsgClockField);
    if (psg == 0)
        psg = kDefaultPsgClock;
    psg &= kPsgClockBits;
    // Beside an FM chip libgme resamples the PSG's output, and aborts when the PSG runs slower
    // than the rate (measured at 1283372 Hz: a clock of 1 MHz aborts, 1283371 Hz plays).
    if ((ym2612 != 0 || ym2413 != 0) && psg < rate)
        return false;
    return inside(psg, kPsgClocks);
}

} // namespace zogme::vgm
