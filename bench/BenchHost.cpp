/*
 * Loads the plug-in library on first use and makes modules from it. Opening a file goes through
 * the module that create() filled in, so create() must have succeeded before open().
 */
#include "BenchHost.h"

#include <string>

namespace zogme::bench {

ruxhost::PluginLibrary* plugin(std::string* error) {
    static std::string loadError;
    // The first call's outcome is kept, a failure too: later calls do not load again and report
    // the same text.
    static ruxhost::PluginLibrary* library = [] {
        auto* lib = new ruxhost::PluginLibrary();
        if (lib->load(ZOGME_PLUGIN_PATH))
            return lib;
        loadError = lib->error();
        delete lib;
        return static_cast<ruxhost::PluginLibrary*>(nullptr);
    }();
    if (error != nullptr)
        *error = loadError;
    return library;
}

bool PluginModule::create() {
    ruxhost::PluginLibrary* lib = plugin();
    return lib != nullptr && lib->createModule(host.get(), module) == rux::kOk && module;
}

uint32_t PluginModule::open(ruxhost::MemoryFile* file, uint32_t rate,
                            ruxhost::RuxPtr<rux::IRuxDecoder>& decoder) const {
    rux::RuxMediaInfo request{};
    request.sampleRate = rate;
    return module->Open(&request, file, nullptr, decoder.put());
}

} // namespace zogme::bench
