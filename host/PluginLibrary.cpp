/*
 * Loads a plug-in at run time through the system's loader, looks up its one entry point and calls
 * that to make decoder modules. The library stays mapped until the destructor runs, so modules
 * must be released before then.
 */
#include "PluginLibrary.h"

#if defined(_WIN32)
#include <windows.h>

#include "WideText.h"
#else
#include <dlfcn.h>
#endif

namespace ruxhost {

PluginLibrary::~PluginLibrary() {
    if (handle_ == nullptr)
        return;
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(handle_));
#else
    dlclose(handle_);
#endif
}

bool PluginLibrary::load(const std::string& path) {
#if defined(_WIN32)
    // By the path's UTF-16 form, as a player loads a plug-in it found in its plug-ins folder.
    const std::u16string wide = toUtf16(path);
    handle_ = LoadLibraryW(reinterpret_cast<const wchar_t*>(wide.c_str()));
    if (handle_ == nullptr) {
        error_ = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    create_ = reinterpret_cast<CreateInstanceFn>(reinterpret_cast<void*>(
        GetProcAddress(static_cast<HMODULE>(handle_), "rux_CreateInstance")));
#else
    // RTLD_NOW makes unresolved symbols fail here instead of at a later call; RTLD_LOCAL keeps the
    // plug-in's symbols from resolving those of libraries loaded afterwards.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* why = dlerror();
        error_ = why != nullptr ? why : "cannot load " + path;
        return false;
    }
    create_ = reinterpret_cast<CreateInstanceFn>(dlsym(handle_, "rux_CreateInstance"));
#endif
    // The handle is kept on this failure, and the destructor unloads it.
    if (create_ == nullptr) {
        error_ = path + " is not a plug-in: it has no rux_CreateInstance";
        return false;
    }
    return true;
}

rux::Result PluginLibrary::createModule(rux::IUnknown* host,
                                        RuxPtr<rux::IRuxDecoderModule>& module) const {
    if (create_ == nullptr)
        return rux::kNoInterface;
    // putVoid releases what module held before the call; the new reference is then module's to
    // release.
    return create_(&rux::kIID_IRuxDecoderModule, module.putVoid(), host);
}

} // namespace ruxhost
