/*
 * Loads the plug-in library, gives it a host object and opens in-memory files through the module
 * it creates. The store feeds the factory and the factory feeds the host, so they are built in
 * that order. If loading fails the module stays null, and ok() must be checked before open().
 */
#include "PluginHost.h"

namespace zogme::gztest {

PluginHost::PluginHost(const char* path)
    : store_(ruxhost::HostStore::create()),
      factory_(ruxhost::HostConfigFactory::create(store_.get())),
      host_(ruxhost::HostObject::create(factory_.get())) {
    if (library_.load(path))
        library_.createModule(host_.get(), module_);
}

PluginHost::Opened PluginHost::open(std::vector<uint8_t> bytes) {
    Opened opened;
    opened.file = ruxhost::MemoryFile::create(std::move(bytes), u"file.bin");
    opened.songs = module_->Open(nullptr, opened.file.get(), nullptr, opened.decoder.put());
    return opened;
}

std::vector<int16_t> renderSong(rux::IRuxDecoder* decoder, uint32_t song, uint32_t frames) {
    rux::RuxMediaInfo* info = nullptr;
    if (decoder->Select(song, &info, nullptr, 0) != song)
        return {};
    constexpr uint32_t kChunk = 1024;
    std::vector<int16_t> pcm;
    for (uint32_t done = 0; done < frames;) {
        const uint32_t ask = frames - done < kChunk ? frames - done : kChunk;
        const size_t at = pcm.size();
        pcm.resize(at + 2 * size_t{ask});
        const uint32_t got = decoder->Render(pcm.data() + at, ask);
        // Trims the buffer to the frames delivered, two samples each; a short Render doesn't end
        // the loop, only one returning 0 does.
        pcm.resize(at + 2 * size_t{got});
        if (got == 0)
            break;
        done += got;
    }
    return pcm;
}

} // namespace zogme::gztest
