// The plug-in's one pass over a VGM before libgme gets it (the checks, and the decision that no
// rewrite is needed), on the 8 MiB streams of the open benchmark, in nanoseconds per byte.
#include <benchmark/benchmark.h>

#include "BenchInputs.h"
#include "decoder/ZoGmeContentCheck.h"

namespace zogme::bench {

namespace {

void BM_VgmPass(benchmark::State& state, LargeContent content) {
    const Bytes& vgm = largeVgz(content).vgm;
    ZoGmeContentCheck check;
    if (!check.examine(vgm.data(), vgm.size(), 44100) || check.data() != vgm.data()) {
        state.SkipWithError("the stream is refused or copied");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(check.examine(vgm.data(), vgm.size(), 44100));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * vgm.size()));
    // Seconds per (10^-9 of a byte): nanoseconds per byte.
    state.counters["ns_per_byte"] = benchmark::Counter(
        static_cast<double>(vgm.size()) * 1e-9,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(BM_VgmPass, fixture, LargeContent::Fixture)
    ->Name("vgm_pass/fixture")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK_CAPTURE(BM_VgmPass, varied, LargeContent::Varied)
    ->Name("vgm_pass/varied")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

} // namespace

} // namespace zogme::bench
