// The most content the plug-in hands libgme, plain or unwrapped from gzip.
#pragma once

#include <cstdint>

namespace zogme {

// 256 MiB. The largest real game-music files are VGMs carrying sample ROMs, tens of MB at most
// (every other type stays far below: SPC 66 KiB, NSF about 1 MiB), so this refuses none of them
// while a gzip bomb or a huge file costs the player at most this much twice (our unwrapped
// buffer and libgme's own copy) and well under a second of inflating, not gigabytes. The gzip
// view decompresses no more than this of a stream, archive headers and skipped entries
// included; anything larger fails the open.
inline constexpr uint64_t kMaxContentSize = uint64_t{256} << 20;

} // namespace zogme
