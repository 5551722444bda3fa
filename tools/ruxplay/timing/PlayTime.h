// How long a song plays and how it fades out. Kept free of I/O so that every rule can be
// checked from a table of cases.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace ruxplay {

// Time in the plug-in's unit: 100 ns. Negative means unknown.
using Ticks = int64_t;
constexpr Ticks kTicksPerSecond = 10'000'000;
constexpr Ticks kTicksPerMs = 10'000;

// The times the decoder reports for a song.
struct SongTimes {
    Ticks duration = -1; // intro plus one pass of the loop, or the whole song
    Ticks loop = -1;     // 0 or unknown: the song does not loop
    Ticks fade = -1;     // the fade the file asks for; with a duration and no loop the
                         // decoder plays it itself after the duration and ends the song
};

struct PlayOptions {
    int loops = 2;                               // passes of the loop before the fade
    Ticks defaultLength = 150 * kTicksPerSecond; // for songs of unknown duration
    Ticks defaultFade = 8 * kTicksPerSecond;     // when the file gives no fade
    std::optional<Ticks> fade;                   // replaces the fade length wherever one applies
    std::optional<Ticks> length;                 // an exact total length, fade included
    bool endless = false;
};

enum class PlayRule {
    Looping, // intro, then the loop a number of times, then a fade
    Once,    // a song that ends: its duration, then the decoder's fade if the file gives one
    Unknown, // no duration: the default length, then a fade
    Fixed,   // a length the user asked for
    Endless, // until interrupted or the song ends by itself
};

struct PlayPlan {
    PlayRule rule = PlayRule::Once;
    Ticks fadeStart = 0;  // where the fade begins; the end when there is no fade
    Ticks fadeLength = 0; // 0: no fade
    // The decoder fades the song itself, so the host plays it to the end without a fade.
    bool decoderFades = false;
    bool endless() const { return rule == PlayRule::Endless; }
    Ticks end() const { return fadeStart + fadeLength; }
    // The fade the host applies: none when the decoder fades.
    Ticks hostFade() const { return decoderFades ? 0 : fadeLength; }
};

PlayPlan planPlay(const SongTimes& times, const PlayOptions& options);

const char* ruleName(PlayRule rule);

// libgme ends every track once 2^30 samples of both channels, 2^29 frames, have been played:
// its fade begins there by default, and the track ends within a few blocks (3:22:53.943 at
// 44100 Hz, 3:06:24.810 at 48000 Hz).
constexpr uint64_t kLibgmeMostFrames = uint64_t{1} << 29;
// The longest play time libgme gives at rate, rounded down to the millisecond so that it can
// be asked for itself.
Ticks longestPlay(uint32_t rate);
// The plan ends beyond what libgme plays at rate; an endless plan never does.
bool beyondLibgme(const PlayPlan& plan, uint32_t rate);

// Ticks to sample frames at rate, rounded to the nearest frame; negative gives 0.
uint64_t ticksToFrames(Ticks ticks, uint32_t rate);
Ticks framesToTicks(uint64_t frames, uint32_t rate);

// The host's own fade: a gain ramp from 1 at the first frame to 0 at the end, applied to the
// interleaved 16-bit stereo the decoder renders. The curve is quadratic so that loudness falls
// evenly to the ear and the tail reaches silence without a click.
class FadeOut {
public:
    FadeOut() = default;
    FadeOut(uint64_t startFrame, uint64_t lengthFrames)
        : start_(startFrame), length_(lengthFrames), enabled_(true) {}

    double gainAt(uint64_t frame) const;
    // samples holds frames stereo frames, the first of which is frame number firstFrame.
    void apply(int16_t* samples, uint64_t firstFrame, size_t frames) const;

private:
    uint64_t start_ = 0;
    uint64_t length_ = 0;
    bool enabled_ = false;
};

// The host's fade for the plan at rate; none when the decoder fades or there is no fade.
FadeOut fadeFor(const PlayPlan& plan, uint32_t rate);

} // namespace ruxplay
