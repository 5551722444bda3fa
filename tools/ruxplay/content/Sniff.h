// The kind of game-music file, told from its first bytes, for display only: the plug-in
// decides what it plays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ruxplay {

// "NSF", "VGM (gzip)", "SPC (tar.gz)", or "unknown".
std::string sniffType(const std::vector<uint8_t>& head);
// Reads the start of the file; "unknown" when it cannot be read.
std::string sniffType(const std::string& path);

// The first bytes of the content (up to 64 KiB), inside a gzip or tar wrapper as the plug-in
// unwraps it; empty when the file cannot be read.
std::vector<uint8_t> contentHead(const std::string& path);

// The content a gzip file wraps, or the first regular file of a gzip-compressed tar, as the
// plug-in unwraps it; nullopt when data is no gzip member, does not inflate or inflates to
// more than the plug-in's content limit.
std::optional<std::vector<uint8_t>> unwrapGzip(const uint8_t* data, size_t size);

} // namespace ruxplay
