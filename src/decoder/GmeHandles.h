// Owning handles for libgme's objects: gme_delete and gme_free_info are called here only.
#pragma once

#include <gme/gme.h>

#include <memory>

namespace zogme {

struct GmeEmuDeleter {
    void operator()(Music_Emu* emu) const { gme_delete(emu); }
};
using GmeEmu = std::unique_ptr<Music_Emu, GmeEmuDeleter>;

struct GmeInfoDeleter {
    void operator()(gme_info_t* info) const { gme_free_info(info); }
};
using GmeInfo = std::unique_ptr<gme_info_t, GmeInfoDeleter>;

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
