#include "play/Terminal.h"

#include <poll.h>
#include <termios.h>

#include <cerrno>
#include <csignal>

#include "system/Signals.h"

namespace ruxplay {

namespace {

// How long the rest of a sequence may take after its ESC before the ESC counts as the key.
constexpr int kEscapeWaitMs = 50;

// Read by the signal handlers, so plain data set before the handlers are installed.
struct Saved {
    int fd = -1;
    pid_t owner = 0; // processes forked meanwhile inherit the handlers but not the terminal
    termios found{};
    termios keys{};
};
Saved gSaved;
volatile std::sig_atomic_t gActive = 0;
struct sigaction gOldStop {};
struct sigaction gOldContinue {};

bool owned() {
    return gActive != 0 && getpid() == gSaved.owner;
}

bool inForeground(int fd) {
    return tcgetpgrp(fd) == getpgrp();
}

// This and the handlers below run in signal handlers: only async-signal-safe calls (tcsetattr,
// getpid, tcgetpgrp, getpgrp, raise), and errno left as the interrupted code had it, since a
// read that came back with EINTR may be about to look at it.
void giveBack() {
    const int savedErrno = errno;
    if (owned())
        tcsetattr(gSaved.fd, TCSANOW, &gSaved.found);
    errno = savedErrno;
}

extern "C" void onSuspend(int) {
    const int savedErrno = errno;
    giveBack();
    // SIGSTOP, not a default SIGTSTP: that one is discarded when the process group has no
    // shell left to resume it, and the process would go on playing in a restored terminal.
    raise(SIGSTOP);
    errno = savedErrno;
}

extern "C" void onContinue(int) {
    const int savedErrno = errno;
    // In the background a tcsetattr would stop the process again; the shell's fg sends
    // another SIGCONT.
    if (owned() && inForeground(gSaved.fd))
        tcsetattr(gSaved.fd, TCSANOW, &gSaved.keys);
    errno = savedErrno;
}

} // namespace

Terminal::Terminal(int fd) : fd_(fd) {
    if (gActive != 0 || isatty(fd) == 0 || !inForeground(fd))
        return;
    termios found{};
    if (tcgetattr(fd, &found) != 0)
        return;
    termios keys = found;
    keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    gSaved.fd = fd;
    gSaved.owner = getpid();
    gSaved.found = found;
    gSaved.keys = keys;
    gActive = 1;

    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    action.sa_handler = onSuspend;
    sigaction(SIGTSTP, &action, &gOldStop);
    action.sa_handler = onContinue;
    sigaction(SIGCONT, &action, &gOldContinue);
    setStopHook(giveBack);

    if (tcsetattr(fd, TCSANOW, &keys) != 0) {
        setStopHook(nullptr);
        sigaction(SIGTSTP, &gOldStop, nullptr);
        sigaction(SIGCONT, &gOldContinue, nullptr);
        gActive = 0;
        return;
    }
    active_ = true;
    readable_ = true;
}

Terminal::~Terminal() {
    if (!active_)
        return;
    setStopHook(nullptr);
    // No handler may take the terminal again between giving it back and putting them away.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGCONT);
    sigaddset(&block, SIGTSTP);
    sigprocmask(SIG_BLOCK, &block, &old);
    tcsetattr(fd_, TCSANOW, &gSaved.found);
    gActive = 0;
    sigaction(SIGTSTP, &gOldStop, nullptr);
    sigaction(SIGCONT, &gOldContinue, nullptr);
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

std::vector<Key> Terminal::readKeys(int timeoutMs) {
    std::vector<Key> keys;
    // Reading from the background would stop the process (SIGTTIN): wait without reading.
    const bool reading = readable_ && inForeground(fd_);
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, reading ? 1 : 0, timeoutMs) <= 0 || !reading)
        return keys;
    for (;;) {
        char bytes[64];
        const ssize_t n = ::read(fd_, bytes, sizeof bytes);
        if (n < 0 && errno == EINTR)
            return keys;
        if (n <= 0) {
            readable_ = false;
            return keys;
        }
        decoder_.feed(std::string_view(bytes, static_cast<size_t>(n)), keys);
        if (!decoder_.pending())
            return keys;
        p.revents = 0;
        if (poll(&p, 1, kEscapeWaitMs) <= 0) {
            decoder_.expire(keys);
            return keys;
        }
    }
}

} // namespace ruxplay
