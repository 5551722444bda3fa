// Stop requests (Ctrl-C, SIGTERM, SIGHUP). The handler only records the signal; the long loops
// look at it between blocks and unwind, so every temporary file goes away with its owner.
#pragma once

#include <string>

namespace ruxplay {

// Thrown when a long command was stopped; main exits with stopStatus().
struct Interrupted {
    std::string message;
};

void installStopHandlers();
// Called from the handler when a stop signal comes, before the program unwinds, so it must
// be async-signal-safe; nullptr for none. The terminal gives its settings back this way.
void setStopHook(void (*hook)());
// The signal that asked to stop, 0 while none came.
int stopSignal();
inline bool interrupted() {
    return stopSignal() != 0;
}
// 128 + the signal, as a shell reports a process the signal ended.
int stopStatus();

} // namespace ruxplay
