// Loads a plug-in file and finds its entry point, as the player does: the plug-in is loaded,
// never linked.
#pragma once

#include <string>

#include "RuxPtr.h"

namespace ruxhost {

class PluginLibrary {
public:
    using CreateInstanceFn = rux::Result(RUX_CALL*)(const rux::Guid*, void**, rux::IUnknown*);

    PluginLibrary() = default;
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;
    ~PluginLibrary();

    // False with error() set when the file cannot be loaded or has no rux_CreateInstance.
    bool load(const std::string& path);
    const std::string& error() const { return error_; }
    CreateInstanceFn createInstance() const { return create_; }

    // Asks the entry point for the decoder module; host may be null.
    rux::Result createModule(rux::IUnknown* host, RuxPtr<rux::IRuxDecoderModule>& module) const;

private:
    void* handle_ = nullptr;
    CreateInstanceFn create_ = nullptr;
    std::string error_;
};

} // namespace ruxhost
