// Files that kill libgme 0.6.3 whatever a caller checks beforehand, for the tests of the
// program's decoder processes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "GmeFixtures.h"
#include "LibgmeFate.h"

namespace ruxtest {

// The source build's libgme is patched and plays these files (its program counter wraps), so
// the tests that need a decoder to die have nothing to kill it with there.
inline bool libgmeSurvivesDyingFiles() {
    return zogme::test::kLibgmeFromSource;
}
inline constexpr const char* kNoDyingFile = "the patched libgme of the source build plays it";

inline void setLe16(std::vector<uint8_t>& b, size_t at, unsigned v) {
    b[at] = static_cast<uint8_t>(v & 0xFF);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Once the Game Boy's program counter runs past $FFFF (high RAM is zero, NOPs, up to there), libgme
// follows a wild pointer. The fixture's init ends in init's RET and then the play routine's RET.
inline std::vector<uint8_t> gbsThatDies(bool inSong) {
    std::vector<uint8_t> g = zogme::fixtures::gbs();
    if (inSong) {
        // The play routine counts its calls in work RAM and jumps on the 60th, a second in.
        g.pop_back();
        g.insert(g.end(), {0x21, 0x00, 0xC0, // LD HL,$C000
                           0x34, 0x7E,       // INC (HL); LD A,(HL)
                           0xFE, 60,         // CP 60
                           0xCA, 0x80, 0xFF, // JP Z,$FF80
                           0xC9});           // RET
    } else {
        // Init jumps there itself, so the song dies as it starts.
        const size_t initRet = g.size() - 2;
        g[initRet] = 0xC3; // JP $FF80 in place of RET, the play routine's RET moves behind it
        g.insert(g.begin() + static_cast<long>(initRet) + 1, {0x80, 0xFF});
        setLe16(g, 0x0A, static_cast<unsigned>(g[0x0A] | g[0x0B] << 8) + 2);
    }
    setLe16(g, 0x0C, 0xE000); // the stack below high RAM, so the slide stays all NOPs
    return g;
}

// Three songs; init jumps into high RAM when it is given the second (A = 1), so song 2 kills
// libgme as it starts while songs 1 and 3 play.
inline std::vector<uint8_t> gbsWhoseSecondSongDies() {
    std::vector<uint8_t> g = zogme::fixtures::gbs();
    constexpr size_t kCode = 0x70;                   // init's first byte, after the header
    g.insert(g.begin() + kCode, {0xFE, 0x01,         // CP 1
                                 0xCA, 0x80, 0xFF}); // JP Z,$FF80
    g[0x04] = 3;                                     // songs
    setLe16(g, 0x0A, static_cast<unsigned>(g[0x0A] | g[0x0B] << 8) + 5);
    setLe16(g, 0x0C, 0xE000);
    return g;
}

// How the program reports a decoder that such a file killed. Under AddressSanitizer the
// sanitizer catches the signal itself, prints its report (the program quotes its last line)
// and exits with status 1, or aborts when ASAN_OPTIONS asks it to.
inline std::string segvReport() {
#if defined(ZOGME_LIBGME_UBSAN)
    // libgme's own code is instrumented: its page table's index out of range is reported first.
    const char* options = std::getenv("UBSAN_OPTIONS");
    if (options != nullptr && std::strstr(options, "abort_on_error=1") != nullptr)
        return "the decoder was killed by SIGABRT: ";
    return "the decoder stopped with status 1: ";
#elif defined(__SANITIZE_ADDRESS__)
    const char* options = std::getenv("ASAN_OPTIONS");
    if (options != nullptr && std::strstr(options, "abort_on_error=1") != nullptr)
        return "the decoder was killed by SIGABRT: ";
    return "the decoder stopped with status 1: ";
#else
    return "the decoder was killed by SIGSEGV (Segmentation fault)";
#endif
}

} // namespace ruxtest
