#include "Signals.h"

#include <csignal>

namespace ruxplay {

namespace {

volatile std::sig_atomic_t gStopSignal = 0;

extern "C" void onStop(int sig) {
    gStopSignal = sig;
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

int stopSignal() {
    return gStopSignal;
}

int stopStatus() {
    return 128 + gStopSignal;
}

} // namespace ruxplay
