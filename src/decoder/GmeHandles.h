// The one place the tree wraps libgme's objects and its start sequence, shared by the decoder,
// the tests' reference player, the benchmarks and the rate scan:
// - gme_delete and gme_free_info are called here only, by the owning handles; whoever holds a
//   GmeEmu or GmeInfo owns the object, and a moved-from or failed handle is null.
// - gmeOpen returns an emulator only when libgme opened the data; an emulator libgme made before
//   failing is deleted here, so no caller frees it by hand.
// - gmeStartTrack is the only start that applies playback settings, always in the same order,
//   so the decoder's PCM and the reference's stay equal. libgme keeps them over later restarts
//   (seeks), which therefore call gme_start_track alone.
// Everything is inline over functions the plug-in already imports (src/libgme.def).
#pragma once

#include <gme/gme.h>

#include <memory>

#include "settings/ZoSettingNames.h"

namespace zogme {

struct GmeEmuDeleter {
    void operator()(Music_Emu* emu) const { gme_delete(emu); }
};
using GmeEmu = std::unique_ptr<Music_Emu, GmeEmuDeleter>;

struct GmeInfoDeleter {
    void operator()(gme_info_t* info) const { gme_free_info(info); }
};
using GmeInfo = std::unique_ptr<gme_info_t, GmeInfoDeleter>;

// The emulator for data at rate, or null when libgme refuses it, with *error (when given) set
// to libgme's own words, a static string; null on success.
inline GmeEmu gmeOpen(const void* data, long size, long rate, const char** error = nullptr) {
    Music_Emu* raw = nullptr;
    const char* failed = gme_open_data(data, size, &raw, rate);
    if (error != nullptr)
        *error = failed;
    if (failed != nullptr) {
        gme_delete(raw); // libgme may have created the emulator before failing
        return GmeEmu();
    }
    return GmeEmu(raw);
}

// What is set on libgme after every start of a track; by default the settings' defaults.
struct GmePlayback {
    bool accuracy = ZOGME_DEFAULT_ACCURACY != 0;
    double stereoDepth = ZOGME_DEFAULT_STEREO_DEPTH;
    double treble = ZOGME_DEFAULT_TREBLE;
    double bass = ZOGME_DEFAULT_BASS;
};

// Starts track, then sets accuracy, stereo depth, equalizer, silence detection (off), tempo
// (1) and the voices (none muted), in that order; false when libgme cannot start the track,
// and then nothing is set.
inline bool gmeStartTrack(Music_Emu* emu, int track, const GmePlayback& p) {
    if (gme_start_track(emu, track) != nullptr)
        return false;
    gme_enable_accuracy(emu, p.accuracy ? 1 : 0);
    gme_set_stereo_depth(emu, p.stereoDepth);
    gme_equalizer_t eq{};
    eq.treble = p.treble;
    eq.bass = p.bass;
    gme_set_equalizer(emu, &eq);
    gme_ignore_silence(emu, 0);
    gme_set_tempo(emu, 1.0);
    gme_mute_voices(emu, 0);
    return true;
}

// The track's information, or null when libgme has none.
inline GmeInfo gmeTrackInfo(Music_Emu* emu, int track) {
    gme_info_t* info = nullptr;
    if (gme_track_info(emu, &info, track) != nullptr)
        return GmeInfo();
    return GmeInfo(info);
}

// The fade length in milliseconds, -1 when not given. Releases before 0.6.4 have no such field
// (they keep a reserved field there, set to -1).
inline int gmeFadeLength(const gme_info_t& info) {
#if GME_VERSION >= 0x000604
    return info.fade_length;
#else
    (void)info;
    return -1;
#endif
}

} // namespace zogme
