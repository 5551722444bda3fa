/*
 * Turns a song's reported times and the user's options into a plan of where the fade starts and
 * how long it lasts, then carries that plan out on rendered samples. Planning works in ticks; the
 * fade works in frames, so a plan passes through the tick conversion at the output rate before a
 * gain ramp is built from it. The ramp holds no playing position, so callers pass each block's
 * first frame number.
 */
#include "timing/PlayTime.h"

#include <algorithm>
#include <cmath>

namespace ruxplay {

namespace {

// The user's fade wins even when it is 0, which means no fade; a file fade of 0 or less falls
// through to the default.
Ticks fadeFor(const SongTimes& times, const PlayOptions& options) {
    if (options.fade)
        return std::max<Ticks>(0, *options.fade);
    return times.fade > 0 ? times.fade : options.defaultFade;
}

} // namespace

PlayPlan planPlay(const SongTimes& times, const PlayOptions& options) {
    PlayPlan plan;
    if (options.endless) {
        plan.rule = PlayRule::Endless;
        return plan;
    }
    if (options.length) {
        const Ticks total = std::max<Ticks>(0, *options.length);
        plan.rule = PlayRule::Fixed;
        // The fade is taken out of the total, never added: a length of 5 s with a fade of 8 s
        // fades from the start for 5 s.
        plan.fadeLength = std::min(total, options.fade ? std::max<Ticks>(0, *options.fade) : 0);
        plan.fadeStart = total - plan.fadeLength;
        return plan;
    }
    // A duration of 0 says nothing about the song, so it counts as unknown.
    if (times.duration > 0 && times.loop > 0) {
        // A loop reported longer than the whole song means the intro is empty.
        const Ticks intro = std::max<Ticks>(0, times.duration - times.loop);
        plan.rule = PlayRule::Looping;
        // With a duration of 90 s, a loop of 60 s and 2 loops, the intro is 30 s and the fade
        // starts at 150 s.
        plan.fadeStart = intro + std::max(0, options.loops) * times.loop;
        plan.fadeLength = fadeFor(times, options);
        return plan;
    }
    if (times.duration > 0) {
        plan.rule = PlayRule::Once;
        plan.fadeStart = times.duration;
        if (times.fade > 0) {
            plan.fadeLength = times.fade;
            plan.decoderFades = true;
        }
        return plan;
    }
    plan.rule = PlayRule::Unknown;
    plan.fadeStart = std::max<Ticks>(0, options.defaultLength);
    plan.fadeLength = fadeFor(times, options);
    return plan;
}

const char* ruleName(PlayRule rule) {
    switch (rule) {
    case PlayRule::Looping:
        return "looping";
    case PlayRule::Once:
        return "once";
    case PlayRule::Unknown:
        return "unknown length";
    case PlayRule::Fixed:
        return "fixed";
    case PlayRule::Endless:
        return "endless";
    }
    return "";
}

Ticks longestPlay(uint32_t rate) {
    if (rate == 0)
        return 0;
    const auto wide = static_cast<unsigned __int128>(kLibgmeMostFrames) * kTicksPerSecond / rate;
    return static_cast<Ticks>(wide) / kTicksPerMs * kTicksPerMs;
}

bool beyondLibgme(const PlayPlan& plan, uint32_t rate) {
    return !plan.endless() && ticksToFrames(plan.end(), rate) > kLibgmeMostFrames;
}

uint64_t ticksToFrames(Ticks ticks, uint32_t rate) {
    if (ticks <= 0)
        return 0;
    // Adding half a second's ticks before dividing rounds to nearest: 1 ms at 44100 Hz is 44.1, so
    // 44 frames.
    const auto wide = static_cast<unsigned __int128>(ticks) * rate + kTicksPerSecond / 2;
    return static_cast<uint64_t>(wide / kTicksPerSecond);
}

Ticks framesToTicks(uint64_t frames, uint32_t rate) {
    if (rate == 0)
        return 0;
    const auto wide = static_cast<unsigned __int128>(frames) * kTicksPerSecond + rate / 2;
    return static_cast<Ticks>(wide / rate);
}

double FadeOut::gainAt(uint64_t frame) const {
    if (!enabled_ || frame < start_)
        return 1.0;
    // Also catches a zero length before the division below.
    if (frame - start_ >= length_)
        return 0.0;
    // Halfway through, left is 0.5 and the gain 0.25.
    const double left = 1.0 - static_cast<double>(frame - start_) / static_cast<double>(length_);
    return left * left;
}

void FadeOut::apply(int16_t* samples, uint64_t firstFrame, size_t frames) const {
    if (!enabled_ || firstFrame + frames <= start_)
        return;
    for (size_t i = 0; i < frames; ++i) {
        const uint64_t frame = firstFrame + i;
        if (frame < start_)
            continue;
        const double gain = gainAt(frame);
        for (int c = 0; c < 2; ++c) {
            int16_t& s = samples[2 * i + c];
            s = static_cast<int16_t>(std::lround(s * gain));
        }
    }
}

FadeOut fadeFor(const PlayPlan& plan, uint32_t rate) {
    if (plan.hostFade() <= 0)
        return FadeOut();
    // Subtracting two rounded positions makes the ramp end exactly on the plan's last frame;
    // rounding the length by itself could miss by one.
    return FadeOut(ticksToFrames(plan.fadeStart, rate),
                   ticksToFrames(plan.end(), rate) - ticksToFrames(plan.fadeStart, rate));
}

} // namespace ruxplay
