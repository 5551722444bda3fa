// The library-attach entry of the Windows build. Kept apart from the boundary headers, whose
// IUnknown would clash with the one windows.h declares.
#if defined(_WIN32)
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    // The plug-in keeps no per-thread state, so thread notifications are only overhead.
    if (reason == DLL_PROCESS_ATTACH)
        DisableThreadLibraryCalls(instance);
    return TRUE;
}
#endif
