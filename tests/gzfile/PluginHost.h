// The built zogme.rux loaded as the player loads it, with our host object, for end-to-end
// tests of gzip-wrapped files.
#pragma once

#include <cstdint>
#include <vector>

#include "HostFiles.h"
#include "HostObjects.h"
#include "HostStore.h"
#include "PluginLibrary.h"
#include "RuxPtr.h"

namespace zogme::gztest {

class PluginHost {
public:
    // Loads the library from path and creates the module; ok() tells whether both worked.
    explicit PluginHost(const char* path);
    bool ok() const { return static_cast<bool>(module_); }
    const ruxhost::PluginLibrary& library() const { return library_; }

    struct Opened {
        uint32_t songs = 0;
        ruxhost::RuxPtr<rux::IRuxDecoder> decoder;
        ruxhost::RuxPtr<ruxhost::MemoryFile> file;
    };
    // Opens bytes as a host file with no sample-rate request; the decoder is null on failure.
    Opened open(std::vector<uint8_t> bytes);

private:
    ruxhost::PluginLibrary library_;
    ruxhost::RuxPtr<ruxhost::HostStore> store_;
    ruxhost::RuxPtr<ruxhost::HostConfigFactory> factory_;
    ruxhost::RuxPtr<ruxhost::HostObject> host_;
    ruxhost::RuxPtr<rux::IRuxDecoderModule> module_;
};

// Selects song and renders up to frames frames in Renders of 1024, as the player asks for
// them; empty when the song cannot be selected.
std::vector<int16_t> renderSong(rux::IRuxDecoder* decoder, uint32_t song, uint32_t frames);

} // namespace zogme::gztest
