// Bytes of heap in use by the whole process, counted by replacements of malloc and its
// relatives (HeapCounter.cpp), so that a peak can be read around one call into the plug-in or
// into libgme without sampling.
#pragma once

#include <cstdint>

namespace zogme::bench {

class HeapCounter {
public:
    // False where the replacements are not built (sanitizer builds bring their own allocator).
    static bool available();
    static int64_t live();
    // Restarts the peak at the bytes in use now and returns them.
    static int64_t resetPeak();
    static int64_t peak();
};

// The highest heap use above the level at the start of the measured span.
class HeapPeakSpan {
public:
    HeapPeakSpan() : base_(HeapCounter::resetPeak()) {}
    int64_t bytes() const { return HeapCounter::peak() - base_; }

private:
    int64_t base_;
};

} // namespace zogme::bench
