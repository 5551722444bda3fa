// The bundled demo tune: a short looping piece for the SN76489 sound chip (Sega Master
// System), written as a VGM file: a two-bar intro, then an eight-bar loop.
#pragma once

#include <cstdint>
#include <vector>

namespace ruxplay {

std::vector<uint8_t> demoTune();

// Its length as the file states it, in samples at 44100 Hz.
uint32_t demoIntroSamples();
uint32_t demoLoopSamples();

} // namespace ruxplay
