// libFuzzer target for one file type (ZOGME_FUZZ_FAMILY, a fixture type's name), aimed at that
// type's emulator in libgme: the input's first bytes are replaced by the type's signature, so
// every mutation reaches the emulator instead of the refusal of unknown content. The input then
// goes through the plug-in's checks of the content (refused as the decoder refuses it, padded
// or rewritten as the decoder hands it on) and to libgme with the decoder's calls: the track
// information of every song, one song started (never one the checks mark as unsafe), played and,
// except SPC (which the decoder seeks by playing), sought forward. Unlike the decoder, it
// searches for no silence: a silent start would cost 21 s of emulation and most mutations are
// silent, so that search would leave the emulators a tenth of the inputs. The whole decoder
// path is fuzz_decoder's. With libgme built from source and instrumented, libFuzzer steers by
// the emulator's own branches.
#include <cstring>
#include <vector>

#include "FuzzStats.h"
#include "decoder/GmeHandles.h"
#include "decoder/ZoGmeContentCheck.h"

namespace {

struct Signature {
    const char* family;
    const char* bytes;
    const char* other; // a second form the type comes in, kept when the input has it
};

// What the plug-in and libgme know each type by.
constexpr Signature kSignatures[] = {
    {"ay", "ZXAYEMUL", nullptr},
    {"gbs", "GBS", nullptr},
    {"gym", "GYMX", nullptr},
    {"hes", "HESM", nullptr},
    {"kss", "KSCC", "KSSX"},
    {"nsf", "NESM\x1A", nullptr},
    {"nsfe", "NSFE", nullptr},
    {"sap", "SAP\r\n", nullptr},
    {"spc", "SNES-SPC700 Sound File Data", nullptr},
    {"vgm", "Vgm ", nullptr},
};

// The rates the decoder target tries, 0 (the setting) aside.
constexpr uint32_t kRates[] = {44100, 48000, 32000, 22050, 8000, 96000, 11025, 192000};
constexpr int kBlockSamples = 2048;

void play(Music_Emu* emu, int blocks) {
    short pcm[kBlockSamples];
    for (int i = 0; i < blocks && !gme_track_ended(emu); ++i)
        gme_play(emu, kBlockSamples, pcm);
}

void driveLibgme(const uint8_t* data, size_t size) {
    const uint32_t rate = kRates[size % (sizeof kRates / sizeof kRates[0])];
    zogme::fuzz::countInput(data, size, rate);
    zogme::ZoGmeContentCheck check;
    if (!check.examine(data, size, rate))
        return;
    zogme::GmeEmu emu = zogme::gmeOpen(check.data(), static_cast<long>(check.size()), rate);
    if (!emu)
        return;
    const int tracks = gme_track_count(emu.get());
    if (tracks <= 0)
        return;
    auto unsafe = [&check](int t) {
        return static_cast<size_t>(t) < check.unsafeTracks().size() && check.unsafeTracks()[t];
    };
    for (int t = 0; t < tracks; ++t) {
        gme_info_t* info = nullptr;
        if (!unsafe(t) && gme_track_info(emu.get(), &info, t) == nullptr)
            gme_free_info(info);
    }
    const int track = data[size / 2] % tracks;
    if (unsafe(track))
        return;
    const bool spc = gme_type(emu.get()) == gme_spc_type;
    if (spc)
        gme_set_autoload_playback_limit(emu.get(), 0);
    gme_ignore_silence(emu.get(), 1);
    if (!zogme::gmeStartTrack(emu.get(), track, zogme::GmePlayback()))
        return;
    gme_ignore_silence(emu.get(), 1);
    play(emu.get(), 2);
    if (!spc) {
        gme_seek_samples(emu.get(), gme_tell_samples(emu.get()) + 2 * static_cast<int>(rate / 4));
        play(emu.get(), 1);
    }
}

const Signature& family() {
    for (const Signature& s : kSignatures)
        if (std::strcmp(s.family, ZOGME_FUZZ_FAMILY) == 0)
            return s;
    __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Signature& f = family();
    const size_t n = std::strlen(f.bytes);
    std::vector<uint8_t> bytes(data, data + size);
    const bool other = f.other != nullptr && size >= n && std::memcmp(data, f.other, n) == 0;
    if (!other) {
        if (bytes.size() < n)
            bytes.resize(n);
        std::memcpy(bytes.data(), f.bytes, n);
    }
    driveLibgme(bytes.data(), bytes.size());
    return 0;
}
