// The smallest program that learns what ruxplay info shows of a file: libgme opens it and
// reports every song's times, without starting one. The yardstick for `ruxplay info`.
//   zogme_bench_trackinfo FILE
#include <gme/gme.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zogme_bench_trackinfo FILE\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<char> data(std::istreambuf_iterator<char>(in), {});
    Music_Emu* emu = nullptr;
    if (gme_open_data(data.data(), static_cast<long>(data.size()), &emu, 44100) != nullptr)
        return 1;
    const int tracks = gme_track_count(emu);
    long total = 0;
    for (int t = 0; t < tracks; ++t) {
        gme_info_t* info = nullptr;
        if (gme_track_info(emu, &info, t) == nullptr) {
            total += info->length;
            gme_free_info(info);
        }
    }
    std::printf("%d songs, %ld ms\n", tracks, total);
    gme_delete(emu);
    return 0;
}
