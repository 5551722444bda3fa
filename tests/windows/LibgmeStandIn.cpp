// A stand-in for libgme.dll in the Windows boundary run: built from the plug-in's own list of
// libgme functions (src/libgme.def), so the plug-in DLL loads and resolves every import under
// Wine. It plays nothing: gme_open_data keeps a copy of the bytes it was handed, for the test
// host to compare, and refuses every file. Music is decoded only by the Linux tests, against the
// real library.
#include <gme/gme.h>

#include <windows.h>

#include <cstdint>
#include <vector>

// libgme leaves this type opaque; the stand-in needs only an address to export.
struct gme_type_t_ {
    const char* system;
};

namespace {

const gme_type_t_ kStandInSpc = {"stand-in SPC"};

std::vector<uint8_t> lastData;
long lastSize = -1;
int lastRate = 0;
uint32_t openCalls = 0;
uint32_t otherCalls = 0; // calls that need an emulator, which the stand-in never makes

} // namespace

extern "C" {

const gme_type_t gme_spc_type = &kStandInSpc;

gme_err_t gme_open_data(void const* data, long size, Music_Emu** out, int sample_rate) {
    ++openCalls;
    lastSize = size;
    lastRate = sample_rate;
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (bytes != nullptr && size > 0)
        lastData.assign(bytes, bytes + size);
    else
        lastData.clear();
    if (out != nullptr)
        *out = nullptr;
    return "stand-in libgme: refuses every file";
}

// No type is recognised, as libgme answers for a header it does not know.
const char* gme_identify_header(void const*) {
    return "";
}

void gme_delete(Music_Emu* emu) {
    if (emu != nullptr)
        ++otherCalls;
}

void gme_free_info(gme_info_t* info) {
    if (info != nullptr)
        ++otherCalls;
}

int gme_track_count(Music_Emu const*) {
    ++otherCalls;
    return 0;
}

gme_err_t gme_track_info(Music_Emu const*, gme_info_t** out, int) {
    ++otherCalls;
    if (out != nullptr)
        *out = nullptr;
    return "stand-in libgme: no emulator";
}

gme_err_t gme_start_track(Music_Emu*, int) {
    ++otherCalls;
    return "stand-in libgme: no emulator";
}

gme_err_t gme_play(Music_Emu*, int, short*) {
    ++otherCalls;
    return "stand-in libgme: no emulator";
}

gme_err_t gme_seek_samples(Music_Emu*, int) {
    ++otherCalls;
    return "stand-in libgme: no emulator";
}

int gme_tell_samples(Music_Emu const*) {
    ++otherCalls;
    return 0;
}

int gme_track_ended(Music_Emu const*) {
    ++otherCalls;
    return 1;
}

gme_type_t gme_type(Music_Emu const*) {
    ++otherCalls;
    return nullptr;
}

void gme_enable_accuracy(Music_Emu*, int) {
    ++otherCalls;
}
void gme_ignore_silence(Music_Emu*, int) {
    ++otherCalls;
}
void gme_mute_voices(Music_Emu*, int) {
    ++otherCalls;
}
void gme_set_autoload_playback_limit(Music_Emu*, int) {
    ++otherCalls;
}
void gme_set_equalizer(Music_Emu*, gme_equalizer_t const*) {
    ++otherCalls;
}
void gme_set_fade(Music_Emu*, int) {
    ++otherCalls;
}
void gme_set_stereo_depth(Music_Emu*, double) {
    ++otherCalls;
}
void gme_set_tempo(Music_Emu*, double) {
    ++otherCalls;
}

// The test host's view of what the plug-in handed over: the number of gme_open_data calls,
// the bytes, size and rate of the last one, and the number of calls that needed an emulator.
__declspec(dllexport) uint32_t
    standin_last_open(const uint8_t** data, long* size, int* rate, uint32_t* unexpectedCalls) {
    *data = lastData.data();
    *size = lastSize;
    *rate = lastRate;
    *unexpectedCalls = otherCalls;
    return openCalls;
}

} // extern "C"
