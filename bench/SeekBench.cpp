// Seeking an SPC away from its chip's 32000 Hz, where libgme's own skip can abort: the
// plug-in's Seek from a started song against libgme's skip over the same distance at the same
// rate (from a start where the resampler is known to be safe, so that it does not abort here).
// Each iteration times one seek on each side in turn; CPU time of this thread.
#include <benchmark/benchmark.h>
#include <gme/gme.h>

#include <memory>
#include <string>
#include <vector>

#include "BenchHost.h"
#include "FadeFixtures.h"
#include "GmeFixtures.h"
#include "decoder/GmeHandles.h"
#include "decoder/ZoSpcResampler.h"

namespace zogme::bench {

namespace {

void BM_SpcSeek(benchmark::State& state, uint32_t rate, int seconds) {
    // Long enough for every distance, no fade: both sides play the same song.
    const auto data = fixtures::spcWithFade(999, fixtures::SpcFade::Text, 0);
    PluginModule module;
    auto file = ruxhost::MemoryFile::create(data);
    ruxhost::RuxPtr<rux::IRuxDecoder> decoder;
    if (!module.create() || module.open(file.get(), rate, decoder) == 0) {
        state.SkipWithError("cannot open the SPC through the plug-in");
        return;
    }
    const GmeEmu emu =
        gmeOpen(data.data(), static_cast<long>(data.size()), static_cast<long>(rate));
    if (!emu) {
        state.SkipWithError("cannot open the SPC in libgme");
        return;
    }
    const int target = seconds * static_cast<int>(rate);
    double pluginSeconds = 0;
    double directSeconds = 0;
    short lead[4];
    for (auto _ : state) {
        rux::RuxMediaInfo* info = nullptr;
        if (decoder->Select(1, &info, nullptr, 0) != 1) {
            state.SkipWithError("cannot select the song");
            return;
        }
        double t = cpuSeconds();
        const int64_t at = decoder->Seek(static_cast<uint64_t>(target), 0);
        pluginSeconds += cpuSeconds() - t;

        // libgme's start, with the silence detection off so that the resampler's state is
        // known, a frame or two, and its skip.
        t = cpuSeconds();
        gme_ignore_silence(emu.get(), 1);
        gme_start_track(emu.get(), 0);
        ZoSpcResampler model(rate);
        do {
            gme_play(emu.get(), 2, lead);
            model.play(2);
        } while (!model.skipSafe());
        gme_seek_samples(emu.get(), target * 2);
        directSeconds += cpuSeconds() - t;
        gme_ignore_silence(emu.get(), 0);
        if (at != target || gme_tell_samples(emu.get()) != target * 2) {
            state.SkipWithError("a seek missed its target");
            return;
        }
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["plugin_ms"] = pluginSeconds / n * 1e3;
    state.counters["libgme_skip_ms"] = directSeconds / n * 1e3;
    state.counters["ratio"] = pluginSeconds / directSeconds;
    state.counters["plugin_ms_per_s"] = pluginSeconds / n * 1e3 / seconds;
}

const bool registered = [] {
    for (uint32_t rate : {44100u, 22050u})
        for (int seconds : {10, 60, 300})
            benchmark::RegisterBenchmark(
                ("spc_seek/" + std::to_string(rate) + "Hz/" + std::to_string(seconds) + "s")
                    .c_str(),
                [rate, seconds](benchmark::State& state) { BM_SpcSeek(state, rate, seconds); })
                ->Unit(benchmark::kMillisecond)
                ->MinTime(1.0);
    return true;
}();

} // namespace

} // namespace zogme::bench
