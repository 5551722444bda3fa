/*
 * Builds a complete settings value from the store in one pass. Each field is fetched with its
 * default as the fallback and then checked, so no error is reported to the caller: a rate outside
 * the accepted list is replaced by the default, while a floating-point value outside its range
 * moves to the nearer bound.
 */
#include "settings/ZoGmeSettings.h"

#include "settings/ZoSettingNames.h"

namespace zogme {

namespace {

// Strict comparisons, so that a NaN passes through unchanged.
double clamp(double value, double low, double high) {
    if (value < low)
        return low;
    if (value > high)
        return high;
    return value;
}

} // namespace

// The store is used without a null check, so the caller must supply one.
ZoGmeSettings ZoGmeSettings::read(rux::IRuxConfig* store) {
    ZoGmeSettings s;
    // The store answers 64 bits; only the low 32 are a rate.
    s.sampleRate = static_cast<int32_t>(
        store->GetInt(kSectionGeneral, kKeySampleRate, ZOGME_DEFAULT_SAMPLE_RATE));
    bool allowed = false;
    for (int32_t rate : kSampleRates)
        allowed = allowed || rate == s.sampleRate;
    // The sign takes part in the match: -48000 is kept, while 22050 or 0 becomes 44100.
    if (!allowed)
        s.sampleRate = ZOGME_DEFAULT_SAMPLE_RATE;

    s.accuracy = store->GetInt(kSectionGeneral, kKeyEnableAccuracy, ZOGME_DEFAULT_ACCURACY) != 0;
    s.stereoDepth =
        clamp(store->GetFloat(kSectionGeneral, kKeyStereoDepth, ZOGME_DEFAULT_STEREO_DEPTH),
              ZOGME_MIN_STEREO_DEPTH, ZOGME_MAX_STEREO_DEPTH);
    s.treble = clamp(store->GetFloat(kSectionGeneral, kKeyTreble, ZOGME_DEFAULT_TREBLE),
                     ZOGME_MIN_TREBLE, ZOGME_MAX_TREBLE);
    s.bass = clamp(store->GetFloat(kSectionGeneral, kKeyBass, ZOGME_DEFAULT_BASS), ZOGME_MIN_BASS,
                   ZOGME_MAX_BASS);
    return s;
}

} // namespace zogme
