// One pass over a VGM's commands with the format's lengths, made before libgme gets the file:
// what libgme would do with them, and whether the stream must be rewritten for it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zogme::vgm {

// What one pass over the commands from the data start to the first end command found.
struct Scan {
    bool rewrite = false;      // commands libgme misreads or aborts on, or more than one PCM block
    bool cutCommand = false;   // a command's arguments run past the end
    bool pcmOutside = false;   // a PCM sample is read from outside the file
    bool ym2612Writes = false; // a YM2612 register is written (not its DAC)
    bool loopWithoutTime = false; // the loop waits for no sample: libgme spins in it forever
    // A write to a second PSG the header does not declare, where the stream is not rewritten
    // (after the end command, reached by the loop).
    bool undeclaredPsg = false;
    // The loop is no plain repeat of the pass: PCM is read or loaded in it, or it does not start
    // on a command the pass met. Then libgme's laps have to be walked one by one.
    bool walkLaps = false;
};

// The pass over a file that libgme identified as VGM, size above the header. pcmSameEachLap:
// every lap of the loop seeks before it reads PCM (so the first lap shows every position it
// reads), as in a stream normalise() wrote.
Scan scan(const uint8_t* d, size_t size, bool pcmSameEachLap = false);

} // namespace zogme::vgm
