// Test support: libgme called directly with the same sequence of calls the decoder makes, so
// the plug-in's PCM can be compared with the library's sample for sample.
#pragma once

#include <gme/gme.h>

#include <memory>
#include <vector>

namespace zogme::test {

struct ReferenceSettings {
    bool accuracy = true;
    double stereoDepth = 0.0;
    double treble = 0.0;
    double bass = 90.0;
    // Off: an SPC's length tag does not end it (set before the first start, as the decoder does).
    bool autoloadPlaybackLimit = true;
};

class GmeReference {
public:
    GmeReference(const std::vector<uint8_t>& data, int rate, int track,
                 const ReferenceSettings& s = {}) {
        Music_Emu* raw = nullptr;
        if (gme_open_data(data.data(), static_cast<long>(data.size()), &raw, rate) != nullptr)
            return;
        emu_.reset(raw);
        settings_ = s;
        gme_set_autoload_playback_limit(raw, s.autoloadPlaybackLimit ? 1 : 0);
        if (!restart(track))
            emu_.reset();
    }

    // Starts track again with the calls the decoder's Select makes, on the same emulator.
    bool restart(int track) {
        Music_Emu* raw = emu_.get();
        if (gme_start_track(raw, track) != nullptr)
            return false;
        gme_enable_accuracy(raw, settings_.accuracy ? 1 : 0);
        gme_set_stereo_depth(raw, settings_.stereoDepth);
        gme_equalizer_t eq{};
        eq.treble = settings_.treble;
        eq.bass = settings_.bass;
        gme_set_equalizer(raw, &eq);
        gme_ignore_silence(raw, 0);
        gme_set_tempo(raw, 1.0);
        gme_mute_voices(raw, 0);
        return true;
    }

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
    struct Deleter {
        void operator()(Music_Emu* e) const { gme_delete(e); }
    };
    std::unique_ptr<Music_Emu, Deleter> emu_;
    ReferenceSettings settings_;
};

} // namespace zogme::test
