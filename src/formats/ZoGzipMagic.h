// The two bytes every gzip member starts with: the one test of "is this gzip" on both sides.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zogme {

inline bool isGzipMagic(const uint8_t* p, uint64_t n) {
    return n >= 2 && p[0] == 0x1F && p[1] == 0x8B;
}

} // namespace zogme
