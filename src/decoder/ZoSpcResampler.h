// How libgme's SPC emulator feeds its resampler when it plays away from the chip's 32000 Hz,
// followed sample for sample without the audio: its skip aborts when the resampler holds fewer
// input samples than its filter is wide, and this tells beforehand whether it would.
#pragma once

#include <cstdint>

namespace zogme {

class ZoSpcResampler {
public:
    explicit ZoSpcResampler(uint32_t rate);

    // As after libgme starts a track: the buffer holds only its zeroed history.
    void clear();
    // Output samples (stereo, an even count) that libgme's SPC emulator made through the
    // resampler, in one call or many: the state depends only on the total.
    void play(int64_t samples);
    // Whether libgme's skip can run now without aborting.
    bool skipSafe() const { return buffered_ >= kWidthSamples; }

private:
    // A 24-point filter over stereo input, a buffer of 1/20 s of chip output plus the
    // filter's history, and at most 32 phases.
    static constexpr int kWidthSamples = 24 * 2;
    static constexpr int kBufferSamples = 32000 / 20 * 2 + kWidthSamples - 2;
    static constexpr int kMaxPhases = 32;

    int phases_ = 1;
    int step_ = 2;
    uint32_t extraSteps_ = 0; // bit i: phase i takes one more input frame
    bool resamples_ = true;
    int phase_ = 0;
    int buffered_ = 0;
};

} // namespace zogme
