/*
 * Measures songs by feeding their samples to a libebur128 state, and turns the results into tags
 * and text. Each meter owns one state, which add() fills and the queries read; album() reads the
 * states of several meters together, so they must all still be alive then. Clipping is counted
 * apart, without the library.
 */
#include "audio/Loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "audio/Libraries.h"
#include "plugin/PluginHost.h"

namespace ruxplay {

using loaded::ebur;

namespace {

void requireEbur128() {
    std::string error;
    if (!loaded::loadEbur128(&error))
        throw Error("cannot measure loudness: " + error);
}

// The code alone is not enough: for silence libebur128 reports success with minus infinity.
std::optional<double> finite(int rc, double value) {
    if (rc != EBUR128_SUCCESS || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

// meter stays null when the constructor throws early, and destroy is then skipped, since its table
// entry may be null too.
struct LoudnessMeter::State {
    ebur128_state* meter = nullptr;
    ~State() {
        if (meter != nullptr)
            ebur.destroy(&meter);
    }
};

LoudnessMeter::LoudnessMeter(uint32_t rate) : state_(std::make_unique<State>()) {
    // Must precede init, whose pointer is null until the load.
    requireEbur128();
    // The histogram keeps the memory of a meter the same however long the song plays.
    state_->meter =
        ebur.init(2, rate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM);
    if (state_->meter == nullptr)
        throw Error("cannot measure loudness at " + std::to_string(rate) + " Hz");
}

// Defaulted here because unique_ptr needs the complete State to delete it.
LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::add(const int16_t* samples, size_t frames) {
    ebur.add_frames_short(state_->meter, samples, frames);
}

void LoudnessMeter::countClipping(const int16_t* samples, size_t frames) {
    for (size_t i = 0; i < frames * 2; ++i)
        clipped_ += samples[i] == 32767 || samples[i] == -32768;
}

std::optional<double> LoudnessMeter::integrated() const {
    double lufs = 0;
    const int rc = ebur.loudness_global(state_->meter, &lufs);
    return finite(rc, lufs);
}

double LoudnessMeter::truePeak() const {
    double peak = 0;
    for (unsigned channel = 0; channel < 2; ++channel) {
        double p = 0;
        // A channel that cannot be read counts as 0.
        if (ebur.true_peak(state_->meter, channel, &p) == EBUR128_SUCCESS)
            peak = std::max(peak, p);
    }
    return peak;
}

std::optional<double> LoudnessMeter::album(const std::vector<const LoudnessMeter*>& songs) {
    std::vector<ebur128_state*> meters;
    for (const LoudnessMeter* song : songs)
        meters.push_back(song->state_->meter);
    if (meters.empty())
        return std::nullopt;
    double lufs = 0;
    // Gates the blocks of all songs together, which is not the average of their loudnesses.
    const int rc = ebur.loudness_global_multiple(meters.data(), meters.size(), &lufs);
    return finite(rc, lufs);
}

std::vector<std::pair<std::string, std::string>>
replayGainTags(const char* scope, std::optional<double> lufs, double peak) {
    std::vector<std::pair<std::string, std::string>> tags;
    char text[32];
    if (lufs) {
        // A song at -10.25 LUFS gives -18 - (-10.25) = "-7.75 dB".
        std::snprintf(text, sizeof text, "%.2f dB", kReplayGainReferenceLufs - *lufs);
        tags.emplace_back(std::string("REPLAYGAIN_") + scope + "_GAIN", text);
    }
    std::snprintf(text, sizeof text, "%.6f", peak);
    tags.emplace_back(std::string("REPLAYGAIN_") + scope + "_PEAK", text);
    return tags;
}

std::string formatLufs(std::optional<double> lufs) {
    if (!lufs)
        return "silent";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f LUFS", *lufs);
    return text;
}

std::string formatDbtp(double peak) {
    // Keeps zero away from log10; a peak of 0.5 gives "-6.0 dBTP".
    if (peak <= 0)
        return "-inf dBTP";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f dBTP", 20 * std::log10(peak));
    return text;
}

} // namespace ruxplay
