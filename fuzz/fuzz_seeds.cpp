// Writes the starting inputs of the fuzz targets: every type's fixture, plain, gzip-wrapped and
// as the regular file of a gzip-compressed tar (after a directory entry), plus a few damaged
// archives for the gzip view. Real files of the corpus folder, when given, are added as they are.
// The targets of one file type get that type's fixtures and real files, unwrapped.
//
//   zogme_fuzz_seeds OUT_DIR [CORPUS_DIR]     (writes OUT_DIR/decoder, OUT_DIR/gzfile and
//                                              OUT_DIR/<type>, e.g. OUT_DIR/gbs)
#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "GmeFixtures.h"
#include "GzArchives.h"

namespace {

using Bytes = std::vector<uint8_t>;
using zogme::gztest::gzip;

// The fuzz runs cap inputs at this size (an SPC is 66048 bytes); larger real files only slow
// every mutation down.
constexpr size_t kMaxSeedSize = 131072;

// A directory entry, then the file: the view has to pass over the first to find the second.
Bytes tarOf(const std::string& name, const Bytes& data) {
    return zogme::gztest::TarWriter().directory("music/").file("music/" + name, data).finish();
}

bool write(const std::string& path, const Bytes& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUT_DIR [CORPUS_DIR]\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    const std::string decoder = out + "/decoder", gz = out + "/gzfile";
    mkdir(out.c_str(), 0755);
    mkdir(decoder.c_str(), 0755);
    mkdir(gz.c_str(), 0755);
    bool ok = true;
    int count = 0;
    for (zogme::fixtures::Type t : zogme::fixtures::allTypes()) {
        const std::string ext = zogme::fixtures::extension(t) + 1;
        const Bytes plain = zogme::fixtures::make(t);
        mkdir((out + "/" + ext).c_str(), 0755);
        ok &= write(out + "/" + ext + "/fixture", plain);
        const Bytes wrapped = gzip(plain);
        const Bytes archived = gzip(tarOf("song." + ext, plain));
        ok &= write(decoder + "/" + ext, plain);
        ok &= write(decoder + "/" + ext + ".gz", wrapped);
        ok &= write(decoder + "/" + ext + ".tar.gz", archived);
        ok &= write(gz + "/" + ext + ".gz", wrapped);
        ok &= write(gz + "/" + ext + ".tar.gz", archived);
        count += 5;
    }
    // A VGM with DAC streams, which the plug-in rewrites: two streams, every way to start one,
    // a bank of two blocks and a loop.
    {
        namespace dac = zogme::fixtures::dac;
        Bytes commands;
        for (const Bytes& part :
             {dac::setup(0), dac::data(0), dac::frequency(0, 11025), dac::setup(1),
              dac::data(1, 0, 2, 1), dac::frequency(1, 22050), dac::fastStart(0, 1, 0x01),
              dac::wait(300), dac::start(1, 10, 0x01, 50), dac::wait(200), dac::stop(0),
              dac::start(0, 5, 0x92, 3), dac::wait(400), dac::frequency(0, 8000),
              dac::start(1, 0xFFFFFFFF, 0x03, 0), dac::wait(500)})
            commands.insert(commands.end(), part.begin(), part.end());
        const Bytes dacVgm =
            zogme::fixtures::vgmDac({Bytes(60, 0x40), Bytes(90, 0xC0)}, commands, 1400, 0, 1400);
        ok &= write(decoder + "/dac.vgm", dacVgm) && write(out + "/vgm/dac", dacVgm);
        count += 2;
    }
    // Damaged wrappings: a cut stream, a wrong trailer, a tar checksum off by one.
    Bytes cut = gzip(zogme::fixtures::vgm());
    cut.resize(cut.size() / 2);
    Bytes trailer = gzip(zogme::fixtures::nsf());
    trailer[trailer.size() - 1] ^= 0x40;
    Bytes tar = tarOf("song.spc", zogme::fixtures::spc());
    tar[148] ^= 1;
    ok &= write(gz + "/cut.gz", cut) && write(gz + "/trailer.gz", trailer) &&
          write(gz + "/checksum.tar.gz", gzip(tar));
    count += 3;

    if (argc > 2) {
        for (const char* dir :
             {"ay", "gbs", "gym", "hes", "kss", "nsf", "nsfe", "sap", "spc", "vgm", "vgz"}) {
            const std::string path = std::string(argv[2]) + "/" + dir;
            DIR* d = opendir(path.c_str());
            if (d == nullptr)
                continue;
            while (dirent* e = readdir(d)) {
                if (e->d_name[0] == '.')
                    continue;
                std::ifstream f(path + "/" + e->d_name, std::ios::binary);
                const Bytes bytes{std::istreambuf_iterator<char>(f), {}};
                if (bytes.size() > kMaxSeedSize)
                    continue;
                ok &= write(decoder + "/corpus-" + e->d_name, bytes);
                ++count;
                // A VGZ seeds the VGM target as the VGM inside it.
                const bool vgz = std::strcmp(dir, "vgz") == 0;
                const std::optional<Bytes> inner =
                    vgz ? zogme::gztest::gunzipUpTo(bytes.data(), bytes.size(), kMaxSeedSize)
                        : std::optional<Bytes>(bytes);
                if (inner) {
                    ok &= write(out + "/" + (vgz ? "vgm" : dir) + "/corpus-" + e->d_name, *inner);
                    ++count;
                }
            }
            closedir(d);
        }
    }
    std::printf("%d seed inputs in %s\n", count, out.c_str());
    return ok ? 0 : 1;
}
