// The checks of one file type each, made on the content just before it goes to libgme 0.6.3
// against the inputs known to make that library abort, crash, hang or read past its copy of
// the file. Each follows what the library itself does with those bytes, so a file it plays
// correctly is played as it is. data holds size bytes and is of the type the check is for.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decoder/checks/ZoCheckVerdict.h"

namespace zogme {

ZoCheckVerdict checkVgm(const uint8_t* data, size_t size, uint32_t rate);
ZoCheckVerdict checkGym(const uint8_t* data, size_t size, uint32_t rate);
ZoCheckVerdict checkNsf(const uint8_t* data, size_t size, uint32_t rate);
ZoCheckVerdict checkNsfe(const uint8_t* data, size_t size, uint32_t rate);
ZoCheckVerdict checkAy(const uint8_t* data, size_t size, uint32_t rate);

} // namespace zogme
