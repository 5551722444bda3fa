// Stop requests (Ctrl-C, SIGTERM, SIGHUP). The handler only records the signal; the long loops
// look at it between blocks and unwind, so every temporary file goes away with its owner.
#pragma once

#include <sys/types.h>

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

// In a child just forked from parent: sig comes when the parent ends, however it ends (a
// SIGKILL included), so no worker or decoder outlives the program. The signal follows the
// thread that forked, so children are forked only by a thread that lasts as long as they do
// (the program forks from its one thread). Ends the child at once when the parent is gone
// already.
void endWithParent(pid_t parent, int sig);

} // namespace ruxplay
