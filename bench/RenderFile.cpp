// Renders one song of a file through the built plug-in, in this process, and keeps nothing but
// a sum of the samples: a whole-process figure of how fast zogme.rux and the libgme it was
// built with decode, for timing two builds side by side (docs/performance.md).
//
//   zogme_bench_render_file FILE SECONDS [SONG]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "HostFiles.h"
#include "HostObjects.h"
#include "HostStore.h"
#include "PluginLibrary.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FILE SECONDS [SONG]\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    const uint64_t frames = static_cast<uint64_t>(std::atof(argv[2]) * 44100);
    const uint32_t song = argc > 3 ? static_cast<uint32_t>(std::atoi(argv[3])) : 1;

    ruxhost::PluginLibrary plugin;
    if (!plugin.load(ZOGME_PLUGIN_PATH)) {
        std::fprintf(stderr, "%s\n", plugin.error().c_str());
        return 1;
    }
    auto store = ruxhost::HostStore::create();
    auto factory = ruxhost::HostConfigFactory::create(store.get());
    auto host = ruxhost::HostObject::create(factory.get());
    ruxhost::RuxPtr<rux::IRuxDecoderModule> module;
    if (plugin.createModule(host.get(), module) != rux::kOk)
        return 1;
    auto file = ruxhost::MemoryFile::create(std::move(bytes));
    rux::RuxMediaInfo request{};
    request.sampleRate = 44100;
    ruxhost::RuxPtr<rux::IRuxDecoder> decoder;
    rux::RuxMediaInfo* info = nullptr;
    if (module->Open(&request, file.get(), nullptr, decoder.put()) == 0 ||
        decoder->Select(song, &info, nullptr, 0) != song) {
        std::fprintf(stderr, "%s: cannot play song %u\n", argv[1], song);
        return 1;
    }
    std::vector<int16_t> pcm(2 * 4096);
    uint64_t done = 0;
    int64_t sum = 0;
    while (done < frames) {
        const uint32_t ask = static_cast<uint32_t>(frames - done < 4096 ? frames - done : 4096);
        const uint32_t got = decoder->Render(pcm.data(), ask);
        for (uint32_t i = 0; i < 2 * got; ++i)
            sum += pcm[i];
        done += got;
        if (got < ask)
            break;
    }
    std::printf("%llu frames, sum %lld\n", static_cast<unsigned long long>(done),
                static_cast<long long>(sum));
    return 0;
}
