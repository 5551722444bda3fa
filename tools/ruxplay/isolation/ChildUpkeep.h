// What outlives one decoder process: the memory of its sound blocks, kept for the next
// decoder, and the killed child itself, collected later.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace ruxplay::isolation {

// The PCM blocks are mapped by each side when it first renders: a command that only reads
// song information never pays for them.
int16_t* mapBlocks(int fd);

// The PCM memory of the last decoder, kept for the next: on the virtual machines measured a
// page's first use costs about 1 ms per MiB, more than a short song of the cheapest content
// takes to render. A killed decoder writes nothing more once kill returns bar a few
// instructions, long before a new decoder is forked, opened and asked for sound.
struct SharedBlocks {
    int fd = -1;
    int16_t* blocks = nullptr; // mapped here, or nullptr when no decoder rendered yet
    pid_t owner = -1;          // a process forked from the owner (a render job) has its own
};

// The blocks kept by this process, or none (fd -1).
SharedBlocks takeSpare();
// Keeps blocks for the next decoder, or releases them when one is kept already.
void keepSpare(SharedBlocks blocks);

// A killed decoder not yet gone: collected by a later reapFinished.
void leaveToReap(pid_t pid);
// Collects the killed decoders that are gone (options WNOHANG), or all of them (0).
void reapFinished(int options);

} // namespace ruxplay::isolation
