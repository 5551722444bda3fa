// The kind of game-music file, told from its first bytes, for display only: the plug-in
// decides what it plays.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ruxplay {

// "NSF", "VGM (gzip)", "SPC (tar.gz)", or "unknown".
std::string sniffType(const std::vector<uint8_t>& head);
// Reads the start of the file; "unknown" when it cannot be read.
std::string sniffType(const std::string& path);

} // namespace ruxplay
