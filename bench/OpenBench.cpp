// Opening a large VGZ: the plug-in's Open (gzip view, private buffer, gme_open_data) against
// zlib inflating the same member into one buffer followed by gme_open_data; and the same VGM
// unwrapped against gme_open_data alone. Both sides also free what they made, so an iteration
// is one whole open and close.
#include <benchmark/benchmark.h>

#include "BenchHost.h"
#include "BenchInputs.h"
#include "OpenSides.h"

namespace zogme::bench {

namespace {

void BM_OpenLargeVgz(benchmark::State& state, LargeContent content) {
    const LargeVgz& input = largeVgz(content);
    PluginModule module;
    if (!module.create()) {
        state.SkipWithError("cannot create the module");
        return;
    }
    auto file = ruxhost::MemoryFile::create(input.vgz);
    if (!openThroughPlugin(module, file.get()) || !openDirect(input.vgz)) {
        state.SkipWithError("the VGZ does not open");
        return;
    }

    PairedTimes times;
    for (auto _ : state) {
        times.run([&] { benchmark::DoNotOptimize(openThroughPlugin(module, file.get())); },
                  [&] { benchmark::DoNotOptimize(openDirect(input.vgz)); });
    }
    times.report(state);
    state.counters["vgm_MiB"] = static_cast<double>(input.vgm.size()) / (1 << 20);
    state.counters["vgz_KiB"] = static_cast<double>(input.vgz.size()) / 1024;
}

// The same VGM unwrapped: what the plug-in adds to gme_open_data when nothing is decompressed.
void BM_OpenLargeVgm(benchmark::State& state, LargeContent content) {
    const LargeVgz& input = largeVgz(content);
    PluginModule module;
    if (!module.create()) {
        state.SkipWithError("cannot create the module");
        return;
    }
    auto file = ruxhost::MemoryFile::create(input.vgm);
    if (!openThroughPlugin(module, file.get()) || !openPlain(input.vgm)) {
        state.SkipWithError("the VGM does not open");
        return;
    }

    PairedTimes times;
    for (auto _ : state) {
        times.run([&] { benchmark::DoNotOptimize(openThroughPlugin(module, file.get())); },
                  [&] { benchmark::DoNotOptimize(openPlain(input.vgm)); });
    }
    times.report(state);
    state.counters["vgm_MiB"] = static_cast<double>(input.vgm.size()) / (1 << 20);
}

BENCHMARK_CAPTURE(BM_OpenLargeVgm, plain, LargeContent::Fixture)
    ->Name("open/large_vgm/plain")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK_CAPTURE(BM_OpenLargeVgz, fixture, LargeContent::Fixture)
    ->Name("open/large_vgz/fixture")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK_CAPTURE(BM_OpenLargeVgz, varied, LargeContent::Varied)
    ->Name("open/large_vgz/varied")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

} // namespace

} // namespace zogme::bench
