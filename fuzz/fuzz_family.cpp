// libFuzzer target for one file type (ZOGME_FUZZ_FAMILY, a fixture type's name): the input's
// first bytes are replaced by the type's signature, so every mutation reaches that type's
// emulator in libgme instead of the plug-in's refusal of unknown content, then the input takes
// the whole decoder path (DecoderDrive.cpp). With libgme built from source and instrumented,
// libFuzzer steers by the emulator's own branches.
#include <cstring>
#include <vector>

#include "DecoderDrive.h"

namespace {

struct Signature {
    const char* family;
    const char* bytes;
    const char* other; // a second form the type comes in, kept when the input has it
};

// What the plug-in and libgme know each type by.
constexpr Signature kSignatures[] = {
    {"ay", "ZXAYEMUL", nullptr},
    {"gbs", "GBS", nullptr},
    {"gym", "GYMX", nullptr},
    {"hes", "HESM", nullptr},
    {"kss", "KSCC", "KSSX"},
    {"nsf", "NESM\x1A", nullptr},
    {"nsfe", "NSFE", nullptr},
    {"sap", "SAP\r\n", nullptr},
    {"spc", "SNES-SPC700 Sound File Data", nullptr},
    {"vgm", "Vgm ", nullptr},
};

const Signature& family() {
    for (const Signature& s : kSignatures)
        if (std::strcmp(s.family, ZOGME_FUZZ_FAMILY) == 0)
            return s;
    __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Signature& f = family();
    const size_t n = std::strlen(f.bytes);
    std::vector<uint8_t> bytes(data, data + size);
    const bool other = f.other != nullptr && size >= n && std::memcmp(data, f.other, n) == 0;
    if (!other) {
        if (bytes.size() < n)
            bytes.resize(n);
        std::memcpy(bytes.data(), f.bytes, n);
    }
    zogme::fuzz::driveDecoder(bytes.data(), bytes.size(), zogme::fuzz::Drive::OneSong);
    return 0;
}
