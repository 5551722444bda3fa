// The terminal while playing: keys one at a time, not echoed, read without waiting for Enter.
#pragma once

#include <unistd.h>

#include <vector>

#include "play/Keys.h"

namespace ruxplay {

// Takes the terminal on fd into key-at-a-time mode for its lifetime and gives the settings it
// found back on every way out: its destructor (a return or an exception), a stop signal
// (SIGINT, SIGTERM, SIGHUP: restored in the handler, before the program unwinds), and a
// suspend (SIGTSTP gives them back before the process stops; SIGCONT takes the terminal again
// when the process is in the foreground). Ctrl-C and Ctrl-Z still send their signals. When fd
// is not a terminal, or the process is not in its foreground, nothing changes and no keys come.
// One at a time per process.
class Terminal {
public:
    explicit Terminal(int fd = STDIN_FILENO);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool active() const { return active_; }
    // Waits up to timeoutMs for input and returns the keys it completes (often none). Without
    // a terminal it only waits.
    std::vector<Key> readKeys(int timeoutMs);

private:
    int fd_;
    bool active_ = false;
    bool readable_ = false; // false once the terminal has gone (end of input, an error)
    KeyDecoder decoder_;
};

} // namespace ruxplay
