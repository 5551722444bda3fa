// play --endless. The plug-in ends a song where its file says it ends (an SPC's length tag,
// which libgme also stops at, and the tagged fades of SPC and NSFE files; a SAP's TIME), and
// the interface gives a host no way to ask for more. So the decoder is handed the content
// with those lengths hidden: the song then has no length of its own and plays on, as the
// game plays it, until libgme's own end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace ruxplay {

// The content with every song length that would end a song hidden (the same bytes
// otherwise); nullopt when it holds none.
std::optional<std::vector<uint8_t>> withoutSongLengths(const uint8_t* data, size_t size);

} // namespace ruxplay
