// A VGM command stream as libgme 0.6.3 reads it right. libgme gives every command it does not
// know one byte (so the operands of the DAC stream commands, of PCM RAM writes and of 40-4E
// from version 1.61 on are read as commands), and indexes PCM seeks from the last PCM data
// block it passed instead of from the bank of all of them. A stream that holds any of these is
// rewritten: the DAC streams that feed the YM2612's DAC from the PCM bank become libgme's own
// PCM seeks and writes, the other commands it misreads and the commands of chips it does not
// emulate (a second PSG the header does not declare included: libgme aborts on them) go,
// their waits stay, and the PCM blocks become one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decoder/checks/ZoCheckVerdict.h"

namespace zogme::vgm {

// The extra bytes a rewritten stream may take beyond the input, for DAC writes (at most one a
// sample, 6 bytes with its seek, so 64 MiB hold over 4 minutes of 44100 Hz writes with a seek
// each, or over 25 minutes without); a stream that needs more is refused.
constexpr size_t kMaxGrowth = size_t{64} << 20;

// Writes the rewritten file into out: the header, one PCM data block holding the bank, the
// commands libgme reads right with the DAC writes merged in, the end command and the GD3 tag.
// The header's offsets are moved to match. At most size + kMaxGrowth bytes; false beyond that
// or without memory.
//
// Timing: a stream started on sample T at frequency f writes its sample i on sample
// T + floor(i * 44100 / f) of the file's 44100 Hz time base; of several writes on one sample
// only the last is kept (the DAC holds one value a sample). A frequency change while a stream
// plays starts that count again from the sample of the change, with the stream's next write.
// A stream still playing at the loop point plays in every lap as it did in the first, and the
// first PCM write of every lap is preceded by a seek.
bool normalise(const uint8_t* d, size_t size, ZoBytes* out);

} // namespace zogme::vgm
