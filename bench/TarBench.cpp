// Tar member selection: gzip-compressed archives whose first regular file (a small VGM) sits
// behind other entries, 0, 1 and 8 MiB of them. The plug-in's Open walks the headers and skips
// their data as the stream decompresses; its time should grow in proportion to the bytes
// before the member. The direct side inflates the whole archive into one buffer and walks the
// headers there. All six opens run in every iteration, in rotating order, so that the sizes
// are compared under the same conditions; the archive with nothing before the member gives the
// fixed cost, and the cost per MiB above it should be the same at 1 and at 8 MiB.
#include <benchmark/benchmark.h>

#include <string>

#include "BenchHost.h"
#include "BenchInputs.h"
#include "OpenSides.h"

namespace zogme::bench {

namespace {

constexpr size_t kSizes[] = {0, size_t{1} << 20, size_t{8} << 20};
constexpr size_t kCount = sizeof kSizes / sizeof kSizes[0];
const char* const kLabels[kCount] = {"0M", "1M", "8M"};

void BM_TarMember(benchmark::State& state) {
    PluginModule module;
    if (!module.create()) {
        state.SkipWithError("cannot create the module");
        return;
    }
    std::vector<TarArchive> archives;
    std::vector<ruxhost::RuxPtr<ruxhost::MemoryFile>> files;
    std::vector<std::function<void()>> opens;
    for (size_t bytes : kSizes) {
        archives.push_back(tarWithMemberAfter(bytes));
        files.push_back(ruxhost::MemoryFile::create(archives.back().gz));
    }
    for (size_t i = 0; i < kCount; ++i) {
        if (!openThroughPlugin(module, files[i].get()) || !openDirect(archives[i].gz)) {
            state.SkipWithError("an archive's member does not open");
            return;
        }
        ruxhost::MemoryFile* file = files[i].get();
        const Bytes* gz = &archives[i].gz;
        opens.emplace_back(
            [&module, file] { benchmark::DoNotOptimize(openThroughPlugin(module, file)); });
        opens.emplace_back([gz] { benchmark::DoNotOptimize(openDirect(*gz)); });
    }

    RotatingTimes times(std::move(opens));
    for (auto _ : state)
        times.run();

    const double base = times.seconds(0);
    double slopes[kCount] = {};
    for (size_t i = 0; i < kCount; ++i) {
        const std::string at = kLabels[i];
        const double plugin = times.seconds(2 * i);
        const double direct = times.seconds(2 * i + 1);
        state.counters["plugin_ms_" + at] = plugin * 1e3;
        state.counters["direct_ms_" + at] = direct * 1e3;
        state.counters["ratio_" + at] = direct / plugin;
        if (i > 0) {
            const double mib =
                static_cast<double>(archives[i].bytesBefore - archives[0].bytesBefore) / (1 << 20);
            slopes[i] = (plugin - base) * 1e3 / mib;
            state.counters["ms_per_MiB_" + at] = slopes[i];
            state.counters["entries_" + at] = archives[i].entriesBefore;
        }
    }
    // 1 is exactly linear: the 8 MiB archive costs eight times what the 1 MiB one does above
    // the fixed cost.
    state.counters["linearity"] = slopes[2] / slopes[1];
}

BENCHMARK(BM_TarMember)->Name("tar/member_after")->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

} // namespace zogme::bench
