#include "decoder/checks/ZoRateWindows.h"

#include <cstring>

namespace zogme {

namespace {

// The rates at which libgme opens, starts, plays and seeks every file of a type we could try,
// measured on the Debian build (where its assertions abort) with fuzz/rate_scan.cpp; the
// figures are in docs/reliability.md. Below the lower bound some rates abort inside libgme (its
// sound buffers round to lengths it then rejects, or a frame no longer fits them); above the
// upper bound the buffer it needs exceeds its limit and it aborts while opening, or (SPC) its
// resampler freezes and plays only silence. NSFE runs NSF's emulator and takes its bound.
constexpr ZoRateWindow kRateWindows[] = {
    {"AY", 1981, 1283372},  {"GBS", 2275, 1283372}, {"GYM", 942, 976895},    {"HES", 3118, 1283372},
    {"KSS", 1942, 1283372}, {"NSF", 1491, 1283372}, {"NSFE", 1491, 1283372}, {"SAP", 1530, 1283372},
    {"SPC", 1332, 1055999}, {"VGM", 1942, 1283372},
};

} // namespace

bool rateFits(const char* type, uint32_t rate) {
    for (const ZoRateWindow& w : kRateWindows)
        if (std::strcmp(type, w.type) == 0)
            return rate >= w.lowest && rate <= w.highest;
    return true;
}

} // namespace zogme
