// The object the host plays one file through, driving one libgme emulator.
#pragma once

#include <bitset>

#include "boundary/RuxPtr.h"
#include "boundary/ZoRuxUnknownImpl.h"
#include "decoder/GmeHandles.h"
#include "decoder/ZoGmeContentCheck.h"
#include "decoder/ZoGmeOpening.h"
#include "decoder/ZoRefusal.h"
#include "decoder/ZoSpcResampler.h"
#include "decoder/ZoTaggedTimes.h"
#include "settings/ZoGmeSettings.h"

namespace zogme {

class ZoGmeDecoder final : public rux::ZoRuxUnknownImpl<rux::IRuxDecoder> {
public:
    // Reads the General settings from store once; keeps no reference to it. Returns null when
    // out of memory.
    static ZoGmeDecoder* create(rux::IRuxConfig* store);

    // Opens the file's content at the sample rate resolved from request (may be null) and the
    // settings. Returns the number of songs; 0 on failure, after which the decoder holds
    // nothing and is only to be released.
    uint32_t open(const rux::RuxMediaInfo* request, rux::IRuxFile* file);
    // Why the last open() failed; None after one that succeeded. Kept on this side of the
    // boundary, whose answer stays 0.
    ZoRefusal refusal() const { return refusal_; }
    // libgme's own words when it refused the file (ZoRefusal::LibgmeRefused), else "".
    const char* libgmeError() const { return libgmeError_; }

    uint32_t RUX_CALL Select(uint32_t song, rux::RuxMediaInfo** info, rux::IRuxTagSink* sink,
                             uint32_t option) override;
    uint32_t RUX_CALL Render(void* buffer, uint32_t frames) override;
    int64_t RUX_CALL Seek(uint64_t frame, uint32_t option) override;
    rux::HostInt RUX_CALL Reserved(void*) override { return 0; }

private:
    // libgme counts the samples of a track in an int, which wraps past this (its position
    // turns negative and the track ends on the spot), so a track is ended here instead.
    static constexpr int kMaxTrackSample = 0x7FFFFFFE;

    explicit ZoGmeDecoder(rux::IRuxConfig* store);
    ~ZoGmeDecoder() override = default;

    void reportTags(uint32_t song, rux::IRuxTagSink* sink) const;
    // Songs beyond the check's table (a SAP may declare more) are never marked unsafe.
    bool unsafeTrack(uint32_t song) const {
        return song - 1 < ZoGmeContentCheck::kMaxTracks && unsafeTracks_[song - 1];
    }
    void guardLowRateSpcFade();
    void seekByPlaying(int sample);
    void seekSpcAwayFromItsRate(int sample);
    void skipSpcSafely(int sample);
    void fadeTagged(int16_t* samples, int first, int end) const;

    rux::RuxMediaInfo info_;
    ZoGmeSettings settings_;
    // Declared before emu_, so that the emulator is deleted before the file is released.
    rux::RuxPtr<rux::IRuxFile> file_;
    GmeEmu emu_;
    // For an SPC played below the rate where libgme's own end-of-song fade divides by zero:
    // the tagged length in ms at which we fade the song out instead; -1 otherwise.
    int lowRateSpcFadeStart_ = -1;
    bool lowRateSpc_ = false;
    // Whether libgme ends the SPC at its length tag itself (its getter is not exported).
    bool spcAutoloadLimit_ = false;
    // The track libgme last started, -1 before; libgme aborts on a seek while none is.
    int startedTrack_ = -1;
    // libgme's own seek can abort here (an SPC not at its chip's rate): seeks restart the
    // track and skip only where the resampler's state is known to be safe, or play.
    bool seekByPlaying_ = false;
    ZoSpcResampler spcResampler_{44100};
    // The times the file tags. Their fades the decoder plays itself: from fadeStart_ the song
    // fades to silence and ends at end_ (samples of the track, as libgme counts them). Without
    // a tagged fade end_ is where libgme's sample count would wrap.
    ZoTaggedTimes taggedTimes_;
    int fadeStart_ = kMaxTrackSample;
    int end_ = kMaxTrackSample;
    // libgme's position in the track, in samples. gme_play always moves it by the count asked,
    // so Render keeps it here instead of asking libgme twice per call; starts and seeks read it.
    int position_ = 0;
    // Tracks whose information or start would crash libgme; they are refused.
    std::bitset<ZoGmeContentCheck::kMaxTracks> unsafeTracks_;
    ZoRefusal refusal_ = ZoRefusal::None;
    char libgmeError_[ZoGmeOpening::kErrorSize] = {};
};

} // namespace zogme
