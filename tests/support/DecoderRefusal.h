// Test support: why the decoder refuses a file. The boundary answers only 0 songs, so the
// reason comes from the plug-in's decoder linked into the test (zogme_core), opened as the
// module opens it. For suites that link zogme_core.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "HostFiles.h"
#include "boundary/RuxPtr.h"
#include "decoder/ZoGmeDecoder.h"
#include "decoder/ZoRefusal.h"

namespace zogme {

inline void PrintTo(ZoRefusal r, std::ostream* os) {
    *os << refusalText(r);
}

namespace test {

// The decoder's reason for refusing file at the request rate with store's settings; None when
// it opens it.
inline ZoRefusal decoderRefusal(rux::IRuxFile* file, uint32_t rate, rux::IRuxConfig* store) {
    rux::RuxPtr<ZoGmeDecoder> decoder(ZoGmeDecoder::create(store));
    rux::RuxMediaInfo request{};
    request.sampleRate = rate;
    const uint32_t songs = decoder->open(&request, file);
    if ((songs == 0) != (decoder->refusal() != ZoRefusal::None))
        ADD_FAILURE() << "a refusal without a reason, or a reason without a refusal";
    return decoder->refusal();
}

inline ZoRefusal decoderRefusal(std::vector<uint8_t> bytes, uint32_t rate, rux::IRuxConfig* store) {
    auto file = ruxhost::MemoryFile::create(std::move(bytes));
    return decoderRefusal(file.get(), rate, store);
}

} // namespace test
} // namespace zogme
