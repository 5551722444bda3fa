#include "decoder/ZoGmeDecoder.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "decoder/ZoGmeContentCheck.h"
#include "gzfile/ZoGzUnwrap.h"

namespace zogme {

namespace {

// libgme 0.6.3 computes the step of an SPC's automatic end-of-song fade as
// rate * 50 / 2048000 and divides by it: below this rate the step is 0.
constexpr uint32_t kSpcMinAutoFadeRate = 40960;

// libgme's SPC emulator resamples when it does not run at the chip's own rate, and its skip
// over resampled input aborts when fewer samples than the filter's width are buffered, which
// happens at positions fixed by the rate. Such seeks play forward into a scratch, or skip from
// a restart where the resampler's state is known.
constexpr uint32_t kSpcNativeRate = 32000;
constexpr int kSeekScratchSamples = 4096;
// Seeks shorter than this play, which is exact; longer ones use libgme's skip, which is not
// (see skipSpcSafely) but runs several times faster.
constexpr int kSpcPlayedSeekMs = 1000;

// libgme's start drops up to 2 s of leading silence in blocks of this many samples; a block
// counts as silent when every sample but its first lies within +-8.
constexpr int kSilenceBlockSamples = 2048;
constexpr int kMaxInitialSilenceSeconds = 2;
constexpr int kSilenceLevel = 8;

struct Tag {
    const rux::WideChar* name;
    const char* gme_info_t::*field;
};
constexpr Tag kTags[] = {
    {u"system", &gme_info_t::system},       {u"game", &gme_info_t::game},
    {u"title", &gme_info_t::song},          {u"author", &gme_info_t::author},
    {u"copyright", &gme_info_t::copyright}, {u"comment", &gme_info_t::comment},
    {u"dumper", &gme_info_t::dumper},
};

// Stereo samples at rate, rounded to the nearest frame as the host rounds play times.
int64_t msToSamples(int64_t ms, uint32_t rate) {
    return (ms * rate + 500) / 1000 * 2;
}

} // namespace

ZoGmeDecoder* ZoGmeDecoder::create(rux::IRuxConfig* store) {
    return new (std::nothrow) ZoGmeDecoder(store);
}

ZoGmeDecoder::ZoGmeDecoder(rux::IRuxConfig* store)
    : info_(), settings_(ZoGmeSettings::read(store)) {
    info_.size = sizeof(rux::RuxMediaInfo);
}

uint32_t ZoGmeDecoder::resolveSampleRate(const rux::RuxMediaInfo* request) const {
    uint32_t rate = 44100;
    if (request != nullptr)
        rate = request->sampleRate;
    if (settings_.sampleRate < 0)
        rate = static_cast<uint32_t>(-static_cast<int64_t>(settings_.sampleRate));
    else if (rate == 0)
        rate = static_cast<uint32_t>(settings_.sampleRate);
    return rate;
}

uint32_t ZoGmeDecoder::open(const rux::RuxMediaInfo* request, rux::IRuxFile* file) {
    if (file == nullptr)
        return 0;
    const uint32_t rate = resolveSampleRate(request);

    const uint8_t* block = nullptr;
    uint64_t blockSize = 0;
    if (file->GetBuffer(&block, &blockSize) == 0)
        return 0;
    ZoUnwrappedContent content;
    if (!content.load(file, block, blockSize))
        return 0;

    const auto size = static_cast<uint32_t>(content.size());
    if (size != 0 && content.data() == nullptr)
        return 0;
    ZoGmeContentCheck check;
    if (!check.examine(content.data(), size, rate))
        return 0;
    GmeEmu emu = gmeOpen(check.data(), static_cast<long>(check.size()), static_cast<long>(rate));
    if (!emu)
        return 0;
    const int tracks = gme_track_count(emu.get());
    if (tracks <= 0)
        return 0;

    unsafeTracks_ = check.unsafeTracks();
    const bool spc = gme_type(emu.get()) == gme_spc_type;
    taggedTimes_.read(gme_type(emu.get()), check.data(), check.size());
    seekByPlaying_ = spc && rate != kSpcNativeRate;
    if (seekByPlaying_)
        spcResampler_ = ZoSpcResampler(rate);
    lowRateSpc_ = spc && rate < kSpcMinAutoFadeRate;
    // libgme would end a tagged SPC 50 ms after its length, before the fade its tag gives.
    spcAutoloadLimit_ = spc && !lowRateSpc_ && taggedTimes_.fadeMs(0) <= 0;
    if (spc && !spcAutoloadLimit_)
        gme_set_autoload_playback_limit(emu.get(), 0);

    info_.sampleRate = rate;
    info_.channels = 2;
    info_.bitsPerSample = 16;
    info_.duration = 0;
    info_.flag1 = 0;
    info_.flag2 = 1;
    info_.currentSong = 1;
    info_.songCount = static_cast<uint32_t>(tracks);

    file_ = rux::RuxPtr<rux::IRuxFile>::share(file);
    emu_ = std::move(emu);
    return info_.songCount;
}

uint32_t RUX_CALL ZoGmeDecoder::Select(uint32_t song, rux::RuxMediaInfo** info,
                                       rux::IRuxTagSink* sink, uint32_t) {
    if (song > info_.songCount)
        return 0;
    info_.currentSong = song;
    if (info == nullptr) {
        reportTags(song, sink);
        return song;
    }
    if (song == 0 || unsafeTrack(song))
        return 0;
    const int track = static_cast<int>(song - 1);
    GmePlayback playback;
    playback.accuracy = settings_.accuracy;
    playback.stereoDepth = settings_.stereoDepth;
    playback.treble = settings_.treble;
    playback.bass = settings_.bass;
    startedTrack_ = gmeStartTrack(emu_.get(), track, playback) ? track : -1;
    if (startedTrack_ < 0)
        return 0;
    position_ = gme_tell_samples(emu_.get());
    fadeStart_ = end_ = kMaxTrackSample;
    GmeInfo track_info = gmeTrackInfo(emu_.get(), track);
    if (!track_info)
        return 0;

    const ZoSongTimes times = taggedTimes_.songTimes(*track_info, track);
    static_assert(rux::kTimeUnknown == kUnknownTime, "one value for a time not known");
    info_.duration = timeUnitsOf(times.duration);
    info_.loopLength = timeUnitsOf(times.loop);
    info_.fadeLength = timeUnitsOf(times.fade);
    const int length = track_info->length;
    lowRateSpcFadeStart_ = lowRateSpc_ && times.fadeStart < 0 && length > 0 ? length : -1;
    if (times.fadeStart > 0) {
        const uint32_t rate = info_.sampleRate;
        end_ = static_cast<int>(
            std::min<int64_t>(msToSamples(times.fadeStart + times.fade, rate), kMaxTrackSample));
        fadeStart_ = static_cast<int>(std::min<int64_t>(msToSamples(times.fadeStart, rate), end_));
    }
    track_info.reset();

    reportTags(song, sink);
    guardLowRateSpcFade();
    *info = &info_;
    return info_.currentSong;
}

void ZoGmeDecoder::reportTags(uint32_t song, rux::IRuxTagSink* sink) const {
    if (sink == nullptr)
        return;
    sink->BeginTags(0, 0, 0, 0);
    if (song == 0 || unsafeTrack(song))
        return;
    GmeInfo t = gmeTrackInfo(emu_.get(), static_cast<int>(song) - 1);
    if (!t)
        return;
    for (const Tag& tag : kTags) {
        const char* text = (*t).*tag.field;
        if (text != nullptr && text[0] != 0)
            sink->SetTagValue(tag.name, -1, text, -1);
    }
}

// libgme forgets a fade whenever it (re)starts a track, which a backward seek also does, so
// this runs after every start, ours or libgme's seek's. The fade is libgme's ordinary 8 s one,
// whose step stays above 0 at every rate libgme can open.
void ZoGmeDecoder::guardLowRateSpcFade() {
    if (lowRateSpcFadeStart_ > 0)
        gme_set_fade(emu_.get(), lowRateSpcFadeStart_);
}

uint32_t RUX_CALL ZoGmeDecoder::Render(void* buffer, uint32_t frames) {
    Music_Emu* emu = emu_.get();
    if (gme_track_ended(emu))
        return 0;
    const int before = position_;
    const auto room = static_cast<uint32_t>(std::max(end_ - before, 0) / 2);
    if (frames > room)
        frames = room;
    if (frames == 0)
        return 0;
    auto* samples = static_cast<short*>(buffer);
    gme_play(emu, static_cast<int>(frames * 2), samples);
    position_ = before + static_cast<int>(frames * 2);
    if (position_ > fadeStart_)
        fadeTagged(samples, before, position_);
    return frames;
}

// The gain falls as the square of the time left, so that loudness drops evenly to the ear and
// reaches 0 at the end without a click. samples holds the track's samples [first, end).
void ZoGmeDecoder::fadeTagged(int16_t* samples, int first, int end) const {
    const double length = static_cast<double>(end_ - fadeStart_) / 2;
    for (int at = std::max(first, fadeStart_) & ~1; at < end; at += 2) {
        const double left = static_cast<double>(end_ - at) / 2 / length;
        const double gain = left * left;
        int16_t* frame = samples + (at - first);
        frame[0] = static_cast<int16_t>(frame[0] * gain);
        frame[1] = static_cast<int16_t>(frame[1] * gain);
    }
}

int64_t RUX_CALL ZoGmeDecoder::Seek(uint64_t frame, uint32_t) {
    if (startedTrack_ < 0)
        return 0;
    const uint64_t limit = kMaxTrackSample;
    const int sample = static_cast<int>(frame <= limit / 2 ? frame * 2 : limit);
    // Past the end the decoder gives the song, the song is over: libgme need not play there.
    const int reach = std::min(sample, end_);
    if (seekByPlaying_) {
        seekSpcAwayFromItsRate(reach);
    } else {
        gme_seek_samples(emu_.get(), reach);
        guardLowRateSpcFade();
    }
    position_ = gme_tell_samples(emu_.get());
    int at = position_;
    if (at >= end_ && sample > at)
        at = sample;
    return static_cast<int64_t>(static_cast<int32_t>(at / 2));
}

void ZoGmeDecoder::seekSpcAwayFromItsRate(int sample) {
    const int at = gme_tell_samples(emu_.get());
    const int distance = sample >= at ? sample - at : sample;
    if (distance > int64_t{kSpcPlayedSeekMs} * info_.sampleRate / 1000 * 2)
        skipSpcSafely(sample);
    seekByPlaying(sample);
}

// libgme's SPC skip drops the input its resampler holds, which aborts when that is less than
// the filter's width. So the track is restarted, where the resampler's state follows from
// what the start plays: the blocks of its silence skip, found here first by playing them the
// same way with the silence detection off. Then, with it still off so that nothing else
// plays, past the block the start keeps, one frame more if that leaves the resampler short,
// and libgme's skip. Whatever is left (the track ended, a target too close) is for the caller.
//
// What the skip gives is libgme's own seek: beyond 2 s the chip runs the distance without its
// DSP (notes keyed during it start again, the echo is cleared), the output filter starts
// again, the resampler's history jumps, and 32 frames more than the distance are played.
void ZoGmeDecoder::skipSpcSafely(int sample) {
    Music_Emu* emu = emu_.get();
    const long maxSilence = long{kMaxInitialSilenceSeconds} * 2 * info_.sampleRate;
    short block[kSilenceBlockSamples + 4];

    // Without the fade at a short length tag, which would end the search early.
    gme_set_autoload_playback_limit(emu, 0);
    gme_ignore_silence(emu, 1);
    bool started = gme_start_track(emu, startedTrack_) == nullptr;
    int blocks = 0;
    bool sound = false;
    for (long done = 0; started && done < maxSilence && !sound && !gme_track_ended(emu);
         done += kSilenceBlockSamples) {
        gme_play(emu, kSilenceBlockSamples, block);
        ++blocks;
        sound = std::any_of(block + 1, block + kSilenceBlockSamples,
                            [](short s) { return s > kSilenceLevel || s < -kSilenceLevel; });
    }
    gme_ignore_silence(emu, 0);
    gme_set_autoload_playback_limit(emu, spcAutoloadLimit_ ? 1 : 0);
    started = gme_start_track(emu, startedTrack_) == nullptr;
    guardLowRateSpcFade();
    if (!started)
        return;
    spcResampler_.clear();
    spcResampler_.play(int64_t{blocks} * kSilenceBlockSamples);

    const int kept = sound ? kSilenceBlockSamples : 0;
    if (sample <= kept + 4)
        return;
    gme_ignore_silence(emu, 1);
    gme_play(emu, kept + 2, block);
    spcResampler_.play(2);
    if (!spcResampler_.skipSafe()) {
        gme_play(emu, 2, block);
        spcResampler_.play(2);
    }
    if (spcResampler_.skipSafe() && !gme_track_ended(emu))
        gme_seek_samples(emu, sample);
    gme_ignore_silence(emu, 0);
}

// As libgme seeks, restarting the track for a target behind the position, but playing its
// way forward. Once the track has ended libgme's seek no longer runs the emulator (only moves
// the position), so it covers the rest without playing silence.
void ZoGmeDecoder::seekByPlaying(int sample) {
    Music_Emu* emu = emu_.get();
    if (sample < gme_tell_samples(emu)) {
        if (gme_start_track(emu, startedTrack_) != nullptr)
            return;
        guardLowRateSpcFade();
    }
    short scratch[kSeekScratchSamples];
    for (int at = gme_tell_samples(emu); at < sample && !gme_track_ended(emu);
         at = gme_tell_samples(emu))
        gme_play(emu, std::min(sample - at, kSeekScratchSamples), scratch);
    if (gme_tell_samples(emu) < sample)
        gme_seek_samples(emu, sample);
}

} // namespace zogme
