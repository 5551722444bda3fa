// Counts of the inputs a fuzz target tried, per file type, appended every few inputs to the file
// named by ZOGME_FUZZ_STATS (lines of type and count, from every worker process), so that
// scripts/fuzz.sh can report what each type got. ZOGME_FUZZ_DESCRIBE prints each input's type
// and rate, which the crash triage reads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zogme::fuzz {

// The type of the content as the decoder will hand it to libgme ("gzip" for a gzip member).
const char* typeOf(const uint8_t* data, size_t size);
// The same as a small number, one per type.
unsigned typeIndex(const uint8_t* data, size_t size);

void countInput(const uint8_t* data, size_t size, uint32_t rate);

} // namespace zogme::fuzz
