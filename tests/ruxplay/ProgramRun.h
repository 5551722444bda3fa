// Runs the program as a user would: a child process with its own environment and folder,
// output captured.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace ruxtest {

struct RunResult {
    int status = -1; // exit status, or 128 + signal
    std::string out;
    std::string err;
    // The largest peak resident memory of the program and of each process it waited for.
    long peakKiB = 0;
};

struct Launch {
    std::vector<std::string> args;          // after the program name
    std::map<std::string, std::string> env; // added to (or replacing in) the test's own
    std::string cwd;
    bool terminal = false; // stdin, stdout and stderr on one pseudo-terminal; err stays empty
};

RunResult run(const Launch& launch);

// A new empty folder /tmp/<prefix>-XXXXXX for one test's files; "" when none can be made.
std::string temporaryFolder(const std::string& prefix);

// Starts the program and leaves it running; finish() collects it.
class Running {
public:
    explicit Running(const Launch& launch);
    ~Running();
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    void signal(int sig);
    RunResult finish();

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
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
