#include "SilentSlots.h"

#include <cstdlib>

#include "DecoderProcess.h"

namespace ruxplay {

// A loop or a duration is the file speaking for the song, even a quiet one.
bool mayBeSilentSlot(const SongTimes& times) {
    return times.duration <= 0 && times.loop <= 0;
}

SilenceWatch::SilenceWatch(const SongTimes& times, uint32_t rate)
    : possible_(mayBeSilentSlot(times)), window_(ticksToFrames(kWithin, rate)) {}

void SilenceWatch::feed(const int16_t* samples, size_t frames) {
    frames_ += frames;
    for (size_t i = 0; i < frames * 2 && !loud_; ++i)
        loud_ = std::abs(static_cast<int>(samples[i])) > kPeak;
}

bool probeSilentSlot(DecoderProcess& decoder, const SongTimes& times, uint32_t rate) {
    SilenceWatch watch(times, rate);
    // Small blocks: a real song is told by its first sound, mostly within the first.
    constexpr uint32_t kBlock = 8192;
    while (watch.open()) {
        decoder.requestRender(kBlock);
        uint32_t got = 0;
        const int16_t* pcm = decoder.receiveRender(&got);
        if (got == 0)
            watch.ended();
        else
            watch.feed(pcm, got);
    }
    return watch.silentSlot();
}

} // namespace ruxplay
