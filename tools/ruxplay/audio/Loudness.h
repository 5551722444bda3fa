// Loudness as ReplayGain 2.0 measures it: EBU R128 integrated loudness and true peak through
// libebur128, and a count of the full-scale samples libgme put out (its clipping).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ruxplay {

// ReplayGain 2.0's reference level.
constexpr double kReplayGainReferenceLufs = -18.0;

class LoudnessMeter {
public:
    // Throws Error when libebur128 cannot be loaded or takes no meter at rate.
    explicit LoudnessMeter(uint32_t rate);
    ~LoudnessMeter();
    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    // Interleaved 16-bit stereo as it is written out.
    void add(const int16_t* samples, size_t frames);
    // Samples at full scale (32767 or -32768) in what the decoder gave, before any fade.
    void countClipping(const int16_t* samples, size_t frames);

    // LUFS; nullopt for a song too short or too quiet to have a loudness (digital silence).
    std::optional<double> integrated() const;
    // Of both channels, as a linear factor of full scale.
    double truePeak() const;
    uint64_t clipped() const { return clipped_; }

    // The loudness of several songs as one album, as ReplayGain's album gain takes it.
    static std::optional<double> album(const std::vector<const LoudnessMeter*>& songs);

private:
    struct State;
    std::unique_ptr<State> state_;
    uint64_t clipped_ = 0;
};

// The ReplayGain 2.0 tags of a song (REPLAYGAIN_TRACK_GAIN and _PEAK) or of an album, in the
// spellings players read: "-3.52 dB", "0.987654". A silent song gets no gain.
std::vector<std::pair<std::string, std::string>>
replayGainTags(const char* scope, std::optional<double> lufs, double peak);

// "-14.2 LUFS", "-0.3 dBTP" as info shows them.
std::string formatLufs(std::optional<double> lufs);
std::string formatDbtp(double peak);

} // namespace ruxplay
