// The decoder path one fuzz input takes (DecoderDrive.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zogme::fuzz {

// Every song's tags, then songs played with seeks: EveryWay plays the first two, one chosen by
// the content and the last, each seeking forward and back; OneSong plays only the chosen one and
// seeks forward, several times faster for the targets that spend their time inside libgme.
enum class Drive { EveryWay, OneSong };

void driveDecoder(const uint8_t* data, size_t size, Drive drive);

} // namespace zogme::fuzz
