// The plug-in as the player sees it, for the benchmarks: the built zogme.rux loaded once and
// kept loaded, one module with a store of ours holding the default settings.
#pragma once

#include <time.h>

#include <cstdint>
#include <string>

#include "HostFiles.h"
#include "HostObjects.h"
#include "HostStore.h"
#include "PluginLibrary.h"
#include "RuxPtr.h"

namespace zogme::bench {

// Null (with the reason in error) when the plug-in cannot be loaded.
ruxhost::PluginLibrary* plugin(std::string* error = nullptr);

struct PluginModule {
    ruxhost::RuxPtr<ruxhost::HostStore> store = ruxhost::HostStore::create();
    ruxhost::RuxPtr<ruxhost::HostConfigFactory> factory =
        ruxhost::HostConfigFactory::create(store.get());
    ruxhost::RuxPtr<ruxhost::HostObject> host = ruxhost::HostObject::create(factory.get());
    ruxhost::RuxPtr<rux::IRuxDecoderModule> module;

    // False when the library or its module is not available.
    bool create();

    // The number of songs; decoder is null on failure.
    uint32_t open(ruxhost::MemoryFile* file, uint32_t rate,
                  ruxhost::RuxPtr<rux::IRuxDecoder>& decoder) const;
};

// CPU time of the calling thread, user and system, in seconds. The side-by-side figures use it
// instead of the wall clock: on a machine shared with other work, time spent descheduled would
// otherwise land on whichever side happened to be running.
inline double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

} // namespace zogme::bench
