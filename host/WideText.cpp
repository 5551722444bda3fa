/*
 * Converts text between UTF-16 and UTF-8 one code point at a time. Malformed input does not stop a
 * conversion: broken sequences become U+FFFD and reading goes on. The pointer overloads turn null
 * into an empty string first.
 */
#include "WideText.h"

#include <cstdint>

namespace ruxhost {

std::string toUtf8(const std::u16string& s) {
    std::string out;
    // Only a lower bound, as one code unit can need up to three bytes.
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t c = s[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] < 0xE000) {
            // Joins both halves of a pair and skips the second. D83D DE00 gives 0x10000 + 0xF400 +
            // 0x200 = 0x1F600, written below as F0 9F 98 80.
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD; // lone surrogate
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::u16string wideOrEmpty(const rux::WideChar* s) {
    return s != nullptr ? std::u16string(s) : std::u16string();
}

std::string toUtf8(const rux::WideChar* s) {
    return toUtf8(wideOrEmpty(s));
}

std::u16string toUtf16(const std::string& s) {
    std::u16string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        // Stays U+FFFD for a byte that cannot start a sequence, which is consumed alone.
        uint32_t c = 0xFFFD;
        size_t len = 1;
        if (b < 0x80) {
            c = b;
        } else if ((b >> 5) == 0x6) {
            len = 2;
        } else if ((b >> 4) == 0xE) {
            len = 3;
        } else if ((b >> 3) == 0x1E) {
            len = 4;
        }
        if (len > 1) {
            if (i + len > s.size()) {
                // The sequence runs past the end, so only its lead byte is consumed and the rest
                // is decoded afresh.
                len = 1;
            } else {
                // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for
                // lengths 2, 3 and 4.
                c = b & (0x7F >> len);
                for (size_t k = 1; k < len; ++k) {
                    const auto cont = static_cast<unsigned char>(s[i + k]);
                    if ((cont & 0xC0) != 0x80) {
                        c = 0xFFFD;
                        // Stops before the offending byte so that it is not lost: C3 41 gives
                        // U+FFFD and then 'A'.
                        len = k;
                        break;
                    }
                    c = (c << 6) | (cont & 0x3F);
                }
            }
        }
        i += len;
        if (c >= 0x10000 && c <= 0x10FFFF) {
            // The reverse of the joining in toUtf8: 0x1F600 leaves 0xF600, which splits into D83D
            // and DE00.
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c > 0x10FFFF ? 0xFFFD : c);
        }
    }
    return out;
}

} // namespace ruxhost
