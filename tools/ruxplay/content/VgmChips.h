// Which sound chips a VGM names in its header, and which of them libgme can sound. libgme's VGM
// player emulates the SN76489 (also the T6W28 variant) and the YM2612; it never emulates the
// YM2413 (0.6.3 to 0.6.5 build a stub that makes it refuse a file whose only FM chip that is)
// nor any chip of a later header version. A file for those chips opens and plays as silence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ruxplay {

struct VgmChips {
    // The chips with a clock in the header that libgme does not emulate, in header order.
    std::vector<std::string> unemulated;
    // Something libgme sounds is in the file: an SN76489 or YM2612 clock, or PSG commands
    // (libgme plays those at a standard clock even when the header gives none).
    bool emulated = false;
    // libgme refuses the file: its one FM chip is the YM2413.
    bool refused = false;
};

// The chips of an unwrapped VGM file; nullopt when data is no VGM.
std::optional<VgmChips> vgmChips(const uint8_t* data, size_t size);

// The chips of the VGM at path, inside any gzip or tar wrapper; nullopt for any other file or
// one that cannot be read.
std::optional<VgmChips> vgmChipsOfFile(const std::string& path);

// One line for the user ("" when every chip is emulated), e.g. "uses YM2151, which libgme does
// not emulate: that part is silent".
std::string chipNote(const VgmChips& chips);

// Nothing the file asks for can be heard.
inline bool silentForLibgme(const VgmChips& chips) {
    return !chips.unemulated.empty() && !chips.emulated && !chips.refused;
}

} // namespace ruxplay
