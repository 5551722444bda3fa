// The chip clocks of a VGM header that libgme 0.6.3 runs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zogme::vgm {

// A window of clocks around every real machine's chip, flag bits masked.
struct ClockWindow {
    uint32_t lowest;
    uint32_t highest;
};
// SN76489 family (SN76489/SN76496, the Sega VDP PSG, the T6W28): real machines run them from
// 2 MHz (arcade boards) to 4 MHz. libgme aborts from about 10.5 MHz alone and from 12 MHz
// beside an FM chip (its time factors overflow), and beside an FM chip also below the output
// rate; fuzzing found aborts at 53 Hz and 40.6 kHz too.
constexpr ClockWindow kPsgClocks = {500000, 8000000};
// YM2612 and YM3438: 7.60 MHz (PAL), 7.67 MHz (NTSC), 8 MHz (arcade and computer boards).
// From about 100 MHz libgme plays far slower than real time.
constexpr ClockWindow kYm2612Clocks = {3000000, 16000000};
// YM2413: 3.55 to 3.58 MHz in every machine known.
constexpr ClockWindow kYm2413Clocks = {1500000, 8000000};

// True when every clock of the header lies in its window and libgme can run them at rate.
bool clocksRunnable(const uint8_t* d, size_t size, uint32_t rate);

// The YM2612 clock libgme runs with, flag bits kept; 0 when it emulates no YM2612.
uint32_t ym2612Clock(const uint8_t* d, size_t size);

// The YM2413 and YM2612 clocks libgme runs with, flag bits kept. Before version 1.10 the header
// has one FM clock, which libgme gives to the chip whose command comes first in the stream.
void fmClocks(const uint8_t* d, size_t size, uint32_t* ym2413, uint32_t* ym2612);

} // namespace zogme::vgm
