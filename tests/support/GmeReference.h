// Test support: libgme called directly with the same sequence of calls the decoder makes, so
// the plug-in's PCM can be compared with the library's sample for sample.
#pragma once

#include <gme/gme.h>

#include <vector>

#include "decoder/GmeHandles.h"

namespace zogme::test {

struct ReferenceSettings {
    GmePlayback playback;
    // Off: an SPC's length tag does not end it (set before the first start, as the decoder does).
    bool autoloadPlaybackLimit = true;
};

class GmeReference {
public:
    GmeReference(const std::vector<uint8_t>& data, int rate, int track,
                 const ReferenceSettings& s = {}) {
        emu_ = gmeOpen(data.data(), static_cast<long>(data.size()), rate);
        if (!emu_)
            return;
        settings_ = s;
        gme_set_autoload_playback_limit(emu_.get(), s.autoloadPlaybackLimit ? 1 : 0);
        if (!restart(track))
            emu_.reset();
    }

    // Starts track again as the decoder's Select does, on the same emulator.
    bool restart(int track) { return gmeStartTrack(emu_.get(), track, settings_.playback); }

    bool ok() const { return emu_ != nullptr; }
    Music_Emu* emu() const { return emu_.get(); }

    // Frames in calls of chunk frames, as the plug-in's caller asks for them.
    std::vector<int16_t> render(uint32_t frames, uint32_t chunk = 1024) {
        std::vector<int16_t> pcm;
        for (uint32_t done = 0; done < frames && !gme_track_ended(emu_.get());) {
            const uint32_t ask = frames - done < chunk ? frames - done : chunk;
            const size_t at = pcm.size();
            pcm.resize(at + ask * 2);
            gme_play(emu_.get(), static_cast<int>(ask * 2), pcm.data() + at);
            done += ask;
        }
        return pcm;
    }

    void seekFrames(int frame) { gme_seek_samples(emu_.get(), frame * 2); }

private:
    GmeEmu emu_;
    ReferenceSettings settings_;
};

} // namespace zogme::test
