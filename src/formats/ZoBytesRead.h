// Little-endian and big-endian fields of file headers, read byte by byte.
#pragma once

#include <cstdint>

namespace zogme {

inline uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

inline uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

inline unsigned be16(const uint8_t* p) {
    return unsigned{p[0]} << 8 | p[1];
}

} // namespace zogme
