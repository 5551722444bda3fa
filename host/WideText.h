// Conversions between the boundary's UTF-16 strings and UTF-8.
#pragma once

#include <string>

#include "boundary/RuxTypes.h"

namespace ruxhost {

std::string toUtf8(const std::u16string& s);
// Null gives "".
std::string toUtf8(const rux::WideChar* s);
std::u16string toUtf16(const std::string& s);
std::u16string wideOrEmpty(const rux::WideChar* s);

} // namespace ruxhost
