// Helpers for the NUL-terminated UTF-16 strings of the boundary (char16_t has no C runtime
// functions on Linux, and wchar_t is 32-bit there).
#pragma once

#include <cstddef>

#include "boundary/RuxTypes.h"

namespace zogme {

inline size_t wideLength(const rux::WideChar* s) {
    size_t n = 0;
    while (s[n] != 0)
        ++n;
    return n;
}

// Code unit by code unit, case-sensitive. Null equals only null.
inline bool wideEqual(const rux::WideChar* a, const rux::WideChar* b) {
    if (a == nullptr || b == nullptr)
        return a == b;
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

} // namespace zogme
