// Runs the program as a user would: a child process with its own environment and folder,
// output captured.
#pragma once

#include <sys/types.h>

struct termios;
struct winsize;

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace ruxtest {

struct RunResult {
    int status = -1; // exit status, or 128 + signal
    std::string out;
    std::string err;
    bool timedOut = false; // killed at Launch::timeoutMs
    // The largest peak resident memory of the program and of each process it waited for (its
    // decoders, which it collects before it ends).
    long peakKiB = 0;
    // The program's own peak, read from /proc every few milliseconds while it runs.
    long ownPeakKiB = 0;
};

struct Launch {
    std::vector<std::string> args;          // after the program name
    std::map<std::string, std::string> env; // added to (or replacing in) the test's own
    std::string cwd;
    bool terminal = false; // stdin, stdout and stderr on one pseudo-terminal; err stays empty
    // Killed (SIGKILL) when it runs longer, so that a hang fails its test; 0: no limit.
    int timeoutMs = 0;
    // RLIMIT_FSIZE in bytes, 0 for none: a full disk as the program sees it, since with
    // SIGXFSZ ignored a write past it fails with EFBIG.
    uint64_t fileSizeLimit = 0;
};

RunResult run(const Launch& launch);

// A new empty folder /tmp/<prefix>-XXXXXX for one test's files; "" when none can be made.
std::string temporaryFolder(const std::string& prefix);

// Some process has an unnamed file open in dir or a folder below it: an output being written,
// which the program links under its name only when it is complete.
bool writingInto(const std::filesystem::path& dir);

// Starts the program with stdin, stdout and stderr on a new pseudo-terminal, its controlling
// terminal, made with settings and size (null: the system's). *master is the parent's end;
// with slave given, the parent keeps the other end open too, so that it can read the
// settings the program leaves, and *made holds the settings read before the program started.
// -1 when no terminal can be made.
pid_t startOnTerminal(const Launch& launch, int* master, int* slave = nullptr,
                      const termios* settings = nullptr, const winsize* size = nullptr,
                      termios* made = nullptr);

// Starts the program with its standard output on out and its standard error on err (a file or
// a pipe); stdin stays the test's.
pid_t startWithOutput(const Launch& launch, int out, int err);

// The lines a text ends, as the program's one-line messages are counted.
int lineCount(const std::string& text);

// A sound file the program wrote, read back through libsndfile to its very end (a stream's
// header may leave the length unknown). Empty, with a test failure, when it cannot be read.
struct Audio {
    int rate = 0;
    int channels = 0;
    std::vector<int16_t> samples;       // interleaved
    std::map<int, std::string> strings; // by libsndfile's SF_STR_* kind
    size_t frames() const { return channels == 0 ? 0 : samples.size() / channels; }
    std::string title() const;
    std::string album() const;
    // RMS over [from, to) seconds.
    double rms(double from, double to) const;
};
Audio readAudio(const std::filesystem::path& path);

// Polls done every 10 ms for up to 20 s; false when it never came true.
template <class F> bool waitUntil(F done) {
    for (int i = 0; i < 2000; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The processes whose parent is pid.
std::vector<pid_t> childrenOf(pid_t pid);

// Starts the program and leaves it running; finish() collects it.
class Running {
public:
    explicit Running(const Launch& launch);
    ~Running();
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    void signal(int sig);
    RunResult finish();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    int timeoutMs_ = 0;
    std::chrono::steady_clock::time_point started_;
};

// One test's folder, /tmp/ruxplay-test-XXXXXX, removed with it: work/ is where the program
// runs and config/ its XDG_CONFIG_HOME.
class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path work() const { return root_ / "work"; }
    // Writes bytes to work/name.
    std::filesystem::path write(const std::string& name, const std::vector<uint8_t>& bytes) const;
    // The program run in work/, with the sandbox's settings and no sound device to reach.
    Launch launch(std::vector<std::string> args) const;
    RunResult run(std::vector<std::string> args) const {
        return ruxtest::run(launch(std::move(args)));
    }
    // The names in dir, sorted.
    std::vector<std::string> filesIn(const std::filesystem::path& dir) const;

private:
    std::filesystem::path root_;
};

} // namespace ruxtest
