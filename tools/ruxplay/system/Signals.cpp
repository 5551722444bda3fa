#include "system/Signals.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

namespace ruxplay {

namespace {

volatile std::sig_atomic_t gStopSignal = 0;
std::atomic<void (*)()> gStopHook{nullptr};
static_assert(std::atomic<void (*)()>::is_always_lock_free, "read in a signal handler");

extern "C" void onStop(int sig) {
    gStopSignal = sig;
    if (void (*hook)() = gStopHook.load())
        hook();
}

} // namespace

void installStopHandlers() {
    struct sigaction action {};
    action.sa_handler = onStop;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a read from the decoder returns at once and the loop sees the request.
    for (const int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &action, nullptr);
}

void setStopHook(void (*hook)()) {
    gStopHook.store(hook);
}

int stopSignal() {
    return gStopSignal;
}

int stopStatus() {
    return 128 + gStopSignal;
}

void endWithParent(pid_t parent, int sig) {
    // A parent that died before the call went unseen by it: the child then has a new one.
    if (prctl(PR_SET_PDEATHSIG, sig) != 0 || getppid() != parent)
        _exit(128 + sig);
}

} // namespace ruxplay
