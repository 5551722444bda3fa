#include "decoder/ZoSpcResampler.h"

#include <cmath>

namespace zogme {

// The input advances by a ratio rounded to the nearest fraction with at most kMaxPhases
// steps; each phase moves a whole number of input frames, the fraction spread over the phases
// the way the rounding error accumulates. The arithmetic is done in the same order as libgme
// does it, so that the same doubles come out.
ZoSpcResampler::ZoSpcResampler(uint32_t rate) {
    const double ratio = 32000.0 / rate;
    double leastError = 2;
    double pos = 0;
    double perOutput = ratio;
    for (int r = 1; r <= kMaxPhases; ++r) {
        pos += ratio;
        const double nearest = std::floor(pos + 0.5);
        const double error = std::fabs(pos - nearest);
        if (error < leastError) {
            phases_ = r;
            perOutput = nearest / r;
            leastError = error;
        }
    }
    step_ = 2 * static_cast<int>(std::floor(perOutput));
    const double fraction = std::fmod(perOutput, 1.0);
    pos = 0;
    for (int i = 0; i < phases_; ++i) {
        pos += fraction;
        if (pos >= 0.9999999) {
            pos -= 1.0;
            extraSteps_ |= 1u << i;
        }
    }
    // Within this of 1 the input is copied through, one frame per output frame.
    resamples_ = std::fabs(perOutput - 1.0) >= 0.00001;
    clear();
}

void ZoSpcResampler::clear() {
    phase_ = 0;
    buffered_ = kWidthSamples - 2;
}

// An output frame is made while a filter's width of input is buffered; when it is not, the
// emulator refills the whole buffer before the next frame (not before it is asked for).
void ZoSpcResampler::play(int64_t samples) {
    for (int64_t frames = samples / 2; frames > 0; --frames) {
        if (buffered_ < kWidthSamples)
            buffered_ = kBufferSamples;
        int advance = step_;
        if (resamples_) {
            if ((extraSteps_ >> phase_) & 1)
                advance += 2;
            phase_ = phase_ + 1 == phases_ ? 0 : phase_ + 1;
        }
        buffered_ -= advance;
    }
}

} // namespace zogme
