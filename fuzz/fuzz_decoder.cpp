// libFuzzer target: arbitrary content through the whole decoder path (DecoderDrive.cpp), every
// type and wrapping alike. Crashes inside libgme are sorted out by scripts/fuzz.sh.
#include "DecoderDrive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zogme::fuzz::driveDecoder(data, size, zogme::fuzz::Drive::EveryWay);
    return 0;
}
