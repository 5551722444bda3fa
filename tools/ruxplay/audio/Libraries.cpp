/*
 * Defines the four call tables and fills each from its own shared library when its load function
 * runs. Each loader hands loadOnce a library name and a lambda that expands the header's list into
 * one lookup per function, so the lists alone decide what is looked up.
 */
#include "audio/Libraries.h"

#include "audio/SharedLibrary.h"

namespace ruxplay::loaded {

// Static storage zeroes these tables before any code runs, so a member is a null pointer until its
// library is loaded.
SndfileCalls sndfile;
FlacCalls flac;
SdlCalls sdl;
Ebur128Calls ebur;

bool loadSndfile(std::string* error) {
    return loadOnce(
        RUXPLAY_SNDFILE_SONAME,
        [](SharedLibrary& lib) {
#define RUXPLAY_LOOK_UP(member, symbol) lib.get(sndfile.member, #symbol);
            RUXPLAY_SNDFILE_CALLS(RUXPLAY_LOOK_UP)
#undef RUXPLAY_LOOK_UP
        },
        error);
}

bool loadFlac(std::string* error) {
    return loadOnce(
        RUXPLAY_FLAC_SONAME,
        [](SharedLibrary& lib) {
#define RUXPLAY_LOOK_UP(member, symbol) lib.get(flac.member, #symbol);
            RUXPLAY_FLAC_CALLS(RUXPLAY_LOOK_UP)
#undef RUXPLAY_LOOK_UP
        },
        error);
}

bool loadSdl(std::string* error) {
    return loadOnce(
        RUXPLAY_SDL2_SONAME,
        [](SharedLibrary& lib) {
#define RUXPLAY_LOOK_UP(member, symbol) lib.get(sdl.member, #symbol);
            RUXPLAY_SDL_CALLS(RUXPLAY_LOOK_UP)
#undef RUXPLAY_LOOK_UP
        },
        error);
}

bool loadEbur128(std::string* error) {
    return loadOnce(
        RUXPLAY_EBUR128_SONAME,
        [](SharedLibrary& lib) {
#define RUXPLAY_LOOK_UP(member, symbol) lib.get(ebur.member, #symbol);
            RUXPLAY_EBUR128_CALLS(RUXPLAY_LOOK_UP)
#undef RUXPLAY_LOOK_UP
        },
        error);
}

} // namespace ruxplay::loaded
