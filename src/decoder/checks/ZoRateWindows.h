// The output rates libgme 0.6.3 runs each file type at without aborting or freezing.
#pragma once

#include <cstdint>

namespace zogme {

struct ZoRateWindow {
    const char* type; // as gme_identify_header names it
    uint32_t lowest;
    uint32_t highest;
};

// True when libgme can run a file of type (as gme_identify_header names it) at rate; a type
// without a window passes.
bool rateFits(const char* type, uint32_t rate);

} // namespace zogme
