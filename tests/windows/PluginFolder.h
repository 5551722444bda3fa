// Where the Windows test hosts find the plug-in: plugins\zogme.rux below the program's own
// folder, as a player keeps its plug-ins, given by its full path (the loader then searches
// neither the current folder nor PATH for it).
#pragma once

#include <windows.h>

#include <string>

namespace zogme::wintest {

inline std::wstring pluginPath() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    const std::wstring program(path, n);
    return program.substr(0, program.find_last_of(L"\\/") + 1) + L"plugins\\zogme.rux";
}

} // namespace zogme::wintest
