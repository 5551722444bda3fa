// Silent slots: songs that libgme ends within a few seconds without a sound. libgme reports
// 256 songs for every HES and KSS file, and a set's unused numbers play nothing; an idle
// driver image does the same. libgme's silence detection ends such a song after about 1 s
// of output (2 s for SPC), so they are told apart by playing them that far.
//
// The rule, from measurements of the real files at hand: a song is a silent slot when the
// file gives it no length, the decoder ends it within kWithin of output, and no sample of it
// goes beyond kPeak. Unused HES and KSS slots end at 1.02 s with every sample 0; an idle SPC
// driver at 2.04 s, also all 0. Real sound effects end as early (0.27 s to 1.9 s) but peak at
// 4951 or more, 25 dB above kPeak; a song with a length of its own is never one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "PlayTime.h"

namespace ruxplay {

class DecoderProcess;

// Whether the times leave room for one: the file gives the song no length or loop.
bool mayBeSilentSlot(const SongTimes& times);

class SilenceWatch {
public:
    static constexpr Ticks kWithin = 3 * kTicksPerSecond;
    static constexpr int kPeak = 256; // -42 dBFS

    SilenceWatch(const SongTimes& times, uint32_t rate);

    // The PCM of the song from its start, in order.
    void feed(const int16_t* samples, size_t frames);
    // The decoder has ended the song.
    void ended() { ended_ = true; }

    // Whether the song can still turn out to be one; false once a sound or the window passed.
    bool open() const { return possible_ && !loud_ && !ended_ && frames_ <= window_; }
    bool silentSlot() const { return possible_ && !loud_ && ended_ && frames_ <= window_; }

private:
    bool possible_;
    uint64_t window_;
    uint64_t frames_ = 0;
    bool loud_ = false;
    bool ended_ = false;
};

// Plays the song just selected on decoder until the rule decides. The song has been played
// from then on, so select it again to play it.
bool probeSilentSlot(DecoderProcess& decoder, const SongTimes& times, uint32_t rate);

} // namespace ruxplay
