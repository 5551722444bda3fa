// Writes one of the fixtures to a file, for the benchmarks that time whole programs:
//   zogme_bench_fixture vgm SECONDS PATH   a plain VGM of SECONDS seconds that ends by itself
//   zogme_bench_fixture TYPE PATH          the default fixture of TYPE (ay, gbs, ..., vgm)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "GmeFixtures.h"

namespace {

bool write(const char* path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path, "wb");
    if (f == nullptr)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

int usage() {
    std::fprintf(stderr, "usage: zogme_bench_fixture vgm SECONDS PATH | TYPE PATH\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    using zogme::fixtures::Type;
    std::vector<uint8_t> bytes;
    const char* path = nullptr;
    if (argc == 4 && std::strcmp(argv[1], "vgm") == 0) {
        const int seconds = std::atoi(argv[2]);
        if (seconds <= 0)
            return usage();
        bytes = zogme::fixtures::vgm(seconds);
        path = argv[3];
    } else if (argc == 3) {
        for (Type type : zogme::fixtures::allTypes()) {
            if (std::strcmp(zogme::fixtures::extension(type) + 1, argv[1]) == 0)
                bytes = zogme::fixtures::make(type);
        }
        if (bytes.empty())
            return usage();
        path = argv[2];
    } else {
        return usage();
    }
    if (!write(path, bytes)) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return 1;
    }
    return 0;
}
