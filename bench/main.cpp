// The benchmark program: Google Benchmark's own options, plus the facts a reader of the
// figures needs in the context block (plug-in path, libgme and zlib versions, heap counter).
#include <benchmark/benchmark.h>
#include <gme/gme.h>
#include <zlib.h>

#include <cstdio>
#include <string>

#include "BenchHost.h"
#include "HeapCounter.h"

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    std::string error;
    if (zogme::bench::plugin(&error) == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", ZOGME_PLUGIN_PATH, error.c_str());
        return 1;
    }
    char gme[16];
    std::snprintf(gme, sizeof gme, "%d.%d.%d", GME_VERSION >> 16, (GME_VERSION >> 8) & 0xFF,
                  GME_VERSION & 0xFF);
    benchmark::AddCustomContext("plugin", ZOGME_PLUGIN_PATH);
    benchmark::AddCustomContext("libgme", gme);
    benchmark::AddCustomContext("zlib", zlibVersion());
    benchmark::AddCustomContext("heap_counter",
                                zogme::bench::HeapCounter::available() ? "on" : "off");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
