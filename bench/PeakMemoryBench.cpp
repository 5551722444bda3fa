// Peak memory of opening the large VGZ. The bound is the decompressed size, plus what libgme
// itself takes to open that content from a buffer the caller already holds (its own copy of
// the data and its emulator), plus 1 MiB. Heap figures come from the process-wide heap
// counter; the resident figures are a cross-check from a child process, as the operating
// system sees the same open.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "BenchHost.h"
#include "BenchInputs.h"
#include "HeapCounter.h"
#include "OpenSides.h"

namespace zogme::bench {

namespace {

constexpr double kMiB = 1 << 20;
constexpr int64_t kSlack = int64_t{1} << 20;

// A field of /proc/self/status in bytes, -1 when it cannot be read.
int64_t statusBytes(const char* field) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr)
        return -1;
    char line[256];
    int64_t kib = -1;
    const size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, field, n) == 0) {
            long long v = 0;
            if (std::sscanf(line + n, "%lld", &v) == 1)
                kib = v;
            break;
        }
    }
    std::fclose(f);
    return kib < 0 ? -1 : kib * 1024;
}

// How far the resident set rises above its level at the start while f runs, measured in a
// child so that nothing the benchmark process did before counts. Free heap memory is handed
// back first and large blocks are mapped fresh, so every byte f touches shows. -1 on failure.
template <class F> int64_t residentPeakInChild(F f) {
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    if (pid == 0) {
        close(fds[0]);
        int64_t result = -1;
        mallopt(M_MMAP_THRESHOLD, 128 * 1024);
        malloc_trim(0);
        FILE* clear = std::fopen("/proc/self/clear_refs", "w");
        if (clear != nullptr) {
            const bool reset = std::fputs("5", clear) >= 0;
            if (std::fclose(clear) == 0 && reset) {
                const int64_t before = statusBytes("VmRSS:");
                f();
                const int64_t peak = statusBytes("VmHWM:");
                if (before >= 0 && peak >= 0)
                    result = peak - before;
            }
        }
        ssize_t written = write(fds[1], &result, sizeof result);
        (void)written;
        _exit(0);
    }
    close(fds[1]);
    int64_t result = -1;
    if (read(fds[0], &result, sizeof result) != static_cast<ssize_t>(sizeof result))
        result = -1;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return result;
}

void BM_PeakMemory(benchmark::State& state, LargeContent content) {
    if (!HeapCounter::available()) {
        state.SkipWithError("the heap counter is not built into this configuration");
        return;
    }
    const LargeVgz& input = largeVgz(content);
    PluginModule module;
    if (!module.create()) {
        state.SkipWithError("cannot create the module");
        return;
    }
    auto file = ruxhost::MemoryFile::create(input.vgz);

    int64_t plugin = 0;
    int64_t direct = 0;
    int64_t libgme = 0;
    bool opened = true;
    for (auto _ : state) {
        {
            HeapPeakSpan span;
            opened &= openThroughPlugin(module, file.get());
            plugin = std::max(plugin, span.bytes());
        }
        {
            HeapPeakSpan span;
            opened &= openDirect(input.vgz);
            direct = std::max(direct, span.bytes());
        }
        {
            HeapPeakSpan span;
            opened &= openPlain(input.vgm);
            libgme = std::max(libgme, span.bytes());
        }
    }
    if (!opened) {
        state.SkipWithError("an open failed");
        return;
    }
    // The counter must have seen the plug-in's allocations, or the figures mean nothing.
    if (plugin < static_cast<int64_t>(input.vgm.size())) {
        state.SkipWithError("the heap counter did not see the plug-in's buffer");
        return;
    }
    const int64_t bound = static_cast<int64_t>(input.vgm.size()) + libgme + kSlack;
    const int64_t pluginRss = residentPeakInChild(
        [&] { benchmark::DoNotOptimize(openThroughPlugin(module, file.get())); });
    const int64_t directRss =
        residentPeakInChild([&] { benchmark::DoNotOptimize(openDirect(input.vgz)); });

    state.counters["vgm_MiB"] = static_cast<double>(input.vgm.size()) / kMiB;
    state.counters["libgme_MiB"] = static_cast<double>(libgme) / kMiB;
    state.counters["bound_MiB"] = static_cast<double>(bound) / kMiB;
    state.counters["plugin_MiB"] = static_cast<double>(plugin) / kMiB;
    state.counters["direct_MiB"] = static_cast<double>(direct) / kMiB;
    state.counters["within_bound"] = plugin <= bound ? 1 : 0;
    // The same bound with libgme's share taken as one more copy of the content, nothing else.
    const int64_t strict = 2 * static_cast<int64_t>(input.vgm.size()) + kSlack;
    state.counters["strict_bound_MiB"] = static_cast<double>(strict) / kMiB;
    state.counters["within_strict"] = plugin <= strict ? 1 : 0;
    state.counters["plugin_rss_MiB"] = static_cast<double>(pluginRss) / kMiB;
    state.counters["direct_rss_MiB"] = static_cast<double>(directRss) / kMiB;
}

BENCHMARK_CAPTURE(BM_PeakMemory, fixture, LargeContent::Fixture)
    ->Name("memory/open_large_vgz/fixture")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PeakMemory, varied, LargeContent::Varied)
    ->Name("memory/open_large_vgz/varied")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace

} // namespace zogme::bench
