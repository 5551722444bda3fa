// The smallest program that learns what ruxplay info shows of a file: libgme opens it and
// reports every song's times, without starting one. The yardstick for `ruxplay info`.
//   zogme_bench_trackinfo FILE
#include <gme/gme.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "decoder/GmeHandles.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zogme_bench_trackinfo FILE\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<char> data(std::istreambuf_iterator<char>(in), {});
    const zogme::GmeEmu emu = zogme::gmeOpen(data.data(), static_cast<long>(data.size()), 44100);
    if (!emu)
        return 1;
    const int tracks = gme_track_count(emu.get());
    long total = 0;
    for (int t = 0; t < tracks; ++t)
        if (const zogme::GmeInfo info = zogme::gmeTrackInfo(emu.get(), t))
            total += info->length;
    std::printf("%d songs, %ld ms\n", tracks, total);
    return 0;
}
