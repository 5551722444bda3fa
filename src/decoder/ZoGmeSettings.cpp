/*
 * Reads the General settings into a value of its own and brings the numbers into their permitted
 * ranges. A sample rate off the list falls back to the default, while the stereo depth, treble and
 * bass are moved to the nearest limit.
 */
#include "decoder/ZoGmeSettings.h"

#include "settings/ZoSettingNames.h"

namespace zogme {

namespace {

// Negative rates are accepted as settings in their own right and keep their sign.
constexpr int32_t kAllowedRates[] = {44100, 48000, 96000, 192000, -44100, -48000, -96000, -192000};

// Strict comparisons, so that a NaN passes through unchanged.
double clamp(double value, double low, double high) {
    if (value < low)
        return low;
    if (value > high)
        return high;
    return value;
}

} // namespace

ZoGmeSettings ZoGmeSettings::read(rux::IRuxConfig* store) {
    ZoGmeSettings s;
    // The store answers 64 bits; only the low 32 are a rate.
    s.sampleRate = static_cast<int32_t>(
        store->GetInt(kSectionGeneral, kKeySampleRate, ZOGME_DEFAULT_SAMPLE_RATE));
    bool allowed = false;
    // The match must be exact: 22050 equals no entry, so the default replaces it.
    for (int32_t rate : kAllowedRates)
        allowed = allowed || rate == s.sampleRate;
    if (!allowed)
        s.sampleRate = ZOGME_DEFAULT_SAMPLE_RATE;

    s.accuracy = store->GetInt(kSectionGeneral, kKeyEnableAccuracy, ZOGME_DEFAULT_ACCURACY) != 0;
    // A stored depth of 1.5 becomes 1.0.
    s.stereoDepth = clamp(
        store->GetFloat(kSectionGeneral, kKeyStereoDepth, ZOGME_DEFAULT_STEREO_DEPTH), 0.0, 1.0);
    s.treble =
        clamp(store->GetFloat(kSectionGeneral, kKeyTreble, ZOGME_DEFAULT_TREBLE), -50.0, 5.0);
    s.bass = clamp(store->GetFloat(kSectionGeneral, kKeyBass, ZOGME_DEFAULT_BASS), 1.0, 16000.0);
    return s;
}

} // namespace zogme
