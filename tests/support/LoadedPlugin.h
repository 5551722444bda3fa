// Test support: the built zogme.rux loaded as the player loads it, with a host object of ours.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "HostFiles.h"
#include "HostObjects.h"
#include "HostStore.h"
#include "PluginLibrary.h"
#include "RuxPtr.h"

namespace zogme::test {

// The plug-in library, loaded once per test program and kept loaded (as the player keeps it
// while any of its objects lives).
inline ruxhost::PluginLibrary& plugin() {
    static ruxhost::PluginLibrary* library = [] {
        auto* lib = new ruxhost::PluginLibrary();
        if (!lib->load(ZOGME_PLUGIN_PATH))
            ADD_FAILURE() << lib->error();
        return lib;
    }();
    return *library;
}

// A module created with a store of ours, which the test can fill before opening files.
struct Host {
    ruxhost::RuxPtr<ruxhost::HostStore> store = ruxhost::HostStore::create();
    ruxhost::RuxPtr<ruxhost::HostConfigFactory> factory =
        ruxhost::HostConfigFactory::create(store.get());
    ruxhost::RuxPtr<ruxhost::HostObject> host = ruxhost::HostObject::create(factory.get());
    ruxhost::RuxPtr<rux::IRuxDecoderModule> module;

    Host() { EXPECT_EQ(plugin().createModule(host.get(), module), rux::kOk); }

    void set(const std::u16string& section, const std::u16string& key, const std::u16string& v) {
        store->set(section, key, v);
    }

    // Opens bytes as a host file; the decoder is null on failure.
    struct Opened {
        uint32_t songs = 0;
        ruxhost::RuxPtr<rux::IRuxDecoder> decoder;
        ruxhost::RuxPtr<ruxhost::MemoryFile> file;
    };
    Opened open(std::vector<uint8_t> bytes, uint32_t requestRate = 0) {
        Opened o;
        o.file = ruxhost::MemoryFile::create(std::move(bytes));
        rux::RuxMediaInfo request{};
        request.sampleRate = requestRate;
        o.songs = module->Open(&request, o.file.get(), nullptr, o.decoder.put());
        return o;
    }
};

// Renders frames in calls of chunk frames each; stops early when the decoder does.
inline std::vector<int16_t> render(rux::IRuxDecoder* decoder, uint32_t frames,
                                   uint32_t chunk = 1024) {
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
    uint32_t done = 0;
    while (done < frames) {
        const uint32_t ask = frames - done < chunk ? frames - done : chunk;
        const uint32_t got = decoder->Render(pcm.data() + static_cast<size_t>(done) * 2, ask);
        done += got;
        if (got < ask)
            break;
    }
    pcm.resize(static_cast<size_t>(done) * 2);
    return pcm;
}

// Selects song and renders up to frames frames; empty when the song cannot be selected.
inline std::vector<int16_t> selectAndRender(rux::IRuxDecoder* decoder, uint32_t song,
                                            uint32_t frames) {
    rux::RuxMediaInfo* info = nullptr;
    if (decoder->Select(song, &info, nullptr, 0) != song)
        return {};
    return render(decoder, frames);
}

inline double rms(const std::vector<int16_t>& pcm) {
    if (pcm.empty())
        return 0;
    double sum = 0;
    for (int16_t s : pcm)
        sum += static_cast<double>(s) * s;
    return std::sqrt(sum / static_cast<double>(pcm.size()));
}

} // namespace zogme::test
