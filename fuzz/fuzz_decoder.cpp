// libFuzzer target: arbitrary content through the whole decoder path, as the player drives it:
// the module's Open, a Select of every song (tags only), a Select with playback of some songs,
// Render and Seek forward and back. The bytes are the file; the rate follows the input's size,
// so mutations try every rate of the table. Crashes inside libgme are sorted out by
// scripts/fuzz.sh; a broken rule of our own traps here.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "FuzzStats.h"
#include "HostFiles.h"
#include "HostObjects.h"
#include "boundary/RuxInterfaces.h"

extern "C" rux::Result RUX_CALL rux_CreateInstance(const rux::Guid* iid, void** out,
                                                   rux::IUnknown* host);

namespace {

// 0 takes the SampleRate setting (44100 with the null store); the rest are rates a player asks
// for, with the low and high ends where libgme's limits lie.
constexpr uint32_t kRates[] = {44100, 48000, 32000, 22050, 0, 8000, 96000, 11025, 192000};
constexpr uint32_t kRenderFrames = 1024;

void require(bool rule) {
    if (!rule)
        __builtin_trap();
}

// Only the plug-in's code has coverage, and every type runs the same plug-in code, so libFuzzer
// would keep one input of all types and mutate only that. A distinct branch per file type, song
// count and outcome of the first render keeps inputs that reach libgme differently. Each kind
// and value has a function of its own, whose entry is a counter no optimisation of the switch
// into a table can merge.
template <int Kind, int Value> __attribute__((noinline)) void hit() {
    asm volatile("");
}

template <int Kind> void mark(unsigned value) {
    // clang-format off
    switch (value) {
    case 0: hit<Kind, 0>(); break;   case 1: hit<Kind, 1>(); break;
    case 2: hit<Kind, 2>(); break;   case 3: hit<Kind, 3>(); break;
    case 4: hit<Kind, 4>(); break;   case 5: hit<Kind, 5>(); break;
    case 6: hit<Kind, 6>(); break;   case 7: hit<Kind, 7>(); break;
    case 8: hit<Kind, 8>(); break;   case 9: hit<Kind, 9>(); break;
    case 10: hit<Kind, 10>(); break; case 11: hit<Kind, 11>(); break;
    default: hit<Kind, 12>(); break;
    }
    // clang-format on
}

unsigned songBucket(uint32_t songs) {
    return songs <= 3 ? songs : songs < 16 ? 4 : songs < 256 ? 5 : 6;
}

rux::IRuxDecoderModule* module() {
    static rux::IRuxDecoderModule* m = [] {
        void* out = nullptr;
        require(rux_CreateInstance(&rux::kIID_IRuxDecoderModule, &out, nullptr) == rux::kOk);
        return static_cast<rux::IRuxDecoderModule*>(out);
    }();
    return m;
}

uint32_t render(rux::IRuxDecoder* d, std::vector<int16_t>& pcm, uint32_t frames) {
    const uint32_t got = d->Render(pcm.data(), frames);
    require(got <= frames);
    return got;
}

// Whether a render came out silent, partly filled or full of sound, as a branch.
void markRender(const std::vector<int16_t>& pcm, uint32_t got, uint32_t asked) {
    bool sound = false;
    for (uint32_t i = 0; i < got * 2 && !sound; ++i)
        sound = pcm[i] != pcm[0];
    mark<2>(got == 0 ? 0 : got < asked ? 1 : sound ? 2 : 3);
}

void play(rux::IRuxDecoder* d, uint32_t song, uint32_t rate, std::vector<int16_t>& pcm) {
    rux::RuxMediaInfo* info = nullptr;
    if (d->Select(song, &info, nullptr, 0) != song)
        return;
    require(info != nullptr && info->currentSong == song && info->sampleRate == rate);
    markRender(pcm, render(d, pcm, kRenderFrames), kRenderFrames);
    // A quarter of a second ahead, then back behind the position (a restart).
    const int64_t ahead = d->Seek(rate / 4, 0);
    require(ahead == rate / 4);
    render(d, pcm, kRenderFrames / 2);
    const int64_t back = d->Seek(rate / 20, 0);
    require(back == rate / 20);
    render(d, pcm, kRenderFrames / 2);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint32_t request = kRates[size % (sizeof kRates / sizeof kRates[0])];
    const uint32_t rate = request == 0 ? 44100 : request;
    zogme::fuzz::countInput(data, size, rate);

    auto file = ruxhost::MemoryFile::create(std::vector<uint8_t>(data, data + size));
    rux::RuxMediaInfo req{};
    req.sampleRate = request;
    rux::IRuxDecoder* decoder = nullptr;
    const uint32_t songs = module()->Open(&req, file.get(), nullptr, &decoder);
    require((songs == 0) == (decoder == nullptr));
    mark<0>(zogme::fuzz::typeIndex(data, size));
    mark<1>(songBucket(songs));
    if (decoder != nullptr) {
        auto sink = ruxhost::RecordingTagSink::create();
        for (uint32_t song = 1; song <= songs; ++song)
            require(decoder->Select(song, nullptr, sink.get(), 0) == song);
        std::vector<int16_t> pcm(kRenderFrames * 2);
        // The first songs, one chosen by the content, and the last.
        const uint32_t chosen[] = {1, 2, 1 + (data[size / 2] % songs), songs};
        uint32_t played = 0;
        for (uint32_t song : chosen)
            if (song <= songs && song > played) {
                play(decoder, song, rate, pcm);
                played = song;
            }
        require(decoder->Release() == 0);
    }
    // Whatever happened, the host file is back to the one reference it started with.
    require(file->refCount() == 1);
    return 0;
}
