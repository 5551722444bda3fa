#include "ProgramRun.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>

extern char** environ;

namespace ruxtest {

namespace {

// Inherited variables go into the map first, so a name that is also in launch.env ends up with the
// launch's value and appears once in the list.
std::vector<std::string> environmentFor(const Launch& launch) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const size_t eq = entry.find('=');
        if (eq != std::string::npos)
            env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [k, v] : launch.env)
        env[k] = v;
    std::vector<std::string> list;
    for (const auto& [k, v] : env)
        list.push_back(k + "=" + v);
    return list;
}

[[noreturn]] void execProgram(const Launch& launch, const std::vector<std::string>& env) {
    if (!launch.cwd.empty() && chdir(launch.cwd.c_str()) != 0)
        _exit(126);
    if (launch.fileSizeLimit != 0) {
        const rlimit limit{launch.fileSizeLimit, launch.fileSizeLimit};
        signal(SIGXFSZ, SIG_IGN);
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(126);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(RUXPLAY_PATH));
    for (const std::string& a : launch.args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    execve(RUXPLAY_PATH, argv.data(), envp.data());
    _exit(127);
}

// VmHWM of a running process, 0 once it is gone.
long peakOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

// Reads both until they end, following pid's peak (when pid > 0); false when the deadline (if
// any) came first.
bool drain(pid_t pid, int out, int err, std::string& outText, std::string& errText, long& ownPeak,
           std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::vector<pollfd> fds;
    if (out >= 0)
        fds.push_back({out, POLLIN, 0});
    if (err >= 0)
        fds.push_back({err, POLLIN, 0});
    while (!fds.empty()) {
        if (pid > 0)
            ownPeak = std::max(ownPeak, peakOf(pid));
        int wait = pid > 0 ? 5 : -1;
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            wait = wait < 0 ? static_cast<int>(left.count())
                            : std::min<int>(wait, static_cast<int>(left.count()));
        }
        const int ready = poll(fds.data(), fds.size(), wait);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (size_t i = 0; i < fds.size();) {
            if (fds[i].revents == 0) {
                ++i;
                continue;
            }
            char buf[65536];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (fds[i].fd == out ? outText : errText).append(buf, static_cast<size_t>(n));
                ++i;
            } else if (n < 0 && errno == EINTR) {
                ++i;
            } else {
                fds.erase(fds.begin() + static_cast<long>(i)); // end of output (EIO for a pty)
            }
        }
    }
    return true;
}

} // namespace

pid_t startOnTerminal(const Launch& launch, int* master, int* slave, const termios* settings,
                      const winsize* size, termios* made) {
    const std::vector<std::string> env = environmentFor(launch);
    int parentEnd = -1, childEnd = -1;
    if (openpty(&parentEnd, &childEnd, nullptr, settings, size) != 0)
        return -1;
    if (made != nullptr && tcgetattr(childEnd, made) != 0) {
        close(parentEnd);
        close(childEnd);
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(parentEnd);
        if (login_tty(childEnd) != 0)
            _exit(126);
        execProgram(launch, env);
    }
    *master = parentEnd;
    if (slave != nullptr)
        *slave = childEnd;
    else
        close(childEnd);
    return pid;
}

pid_t startWithOutput(const Launch& launch, int out, int err) {
    const std::vector<std::string> env = environmentFor(launch);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        execProgram(launch, env);
    }
    return pid;
}

int lineCount(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

Running::Running(const Launch& launch)
    : timeoutMs_(launch.timeoutMs), started_(std::chrono::steady_clock::now()) {
    if (launch.terminal) {
        pid_ = startOnTerminal(launch, &out_);
        return;
    }
    const std::vector<std::string> env = environmentFor(launch);
    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
        std::abort();
    pid_ = fork();
    if (pid_ == 0) {
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        execProgram(launch, env);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    out_ = outPipe[0];
    err_ = errPipe[0];
}

Running::~Running() {
    // The kill comes first, since finish() would otherwise wait for a program that may run for
    // hours.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        finish();
    }
}

void Running::signal(int sig) {
    if (pid_ > 0)
        kill(pid_, sig);
}

RunResult Running::finish() {
    RunResult r;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (timeoutMs_ > 0)
        deadline = started_ + std::chrono::milliseconds(timeoutMs_);
    if (!drain(pid_, out_, err_, r.out, r.err, r.ownPeakKiB, deadline)) {
        r.timedOut = true;
        kill(pid_, SIGKILL);
        // Its children may hold the pipes a little longer.
        drain(-1, out_, err_, r.out, r.err, r.ownPeakKiB,
              std::chrono::steady_clock::now() + std::chrono::seconds(5));
    }
    if (out_ >= 0)
        close(out_);
    if (err_ >= 0)
        close(err_);
    out_ = err_ = -1;
    int status = 0;
    rusage usage{};
    if (pid_ > 0 && wait4(pid_, &status, 0, &usage) == pid_) {
        r.peakKiB = usage.ru_maxrss;
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    pid_ = -1;
    return r;
}

RunResult run(const Launch& launch) {
    Running child(launch);
    return child.finish();
}

std::string temporaryFolder(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    return mkdtemp(pattern.data()) != nullptr ? pattern : "";
}

bool writingInto(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    const std::string prefix = dir.string() + "/";
    std::error_code ec;
    for (const auto& process : fs::directory_iterator("/proc", ec)) {
        std::error_code fdEc;
        for (const auto& fd : fs::directory_iterator(process.path() / "fd", fdEc)) {
            std::error_code linkEc;
            const std::string target = fs::read_symlink(fd.path(), linkEc).string();
            if (!linkEc && target.rfind(prefix, 0) == 0 && target.find("/#") != std::string::npos &&
                target.size() > 10 && target.compare(target.size() - 10, 10, " (deleted)") == 0)
                return true;
        }
    }
    return false;
}

std::vector<pid_t> childrenOf(pid_t pid) {
    std::vector<pid_t> children;
    std::error_code ec;
    for (const auto& process : std::filesystem::directory_iterator("/proc", ec)) {
        std::ifstream in(process.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat))
            continue;
        // pid (comm) state ppid ...: the name may hold spaces and parentheses.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        long parent = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &parent) == 2 && parent == pid)
            children.push_back(static_cast<pid_t>(std::stol(process.path().filename().string())));
    }
    return children;
}

Sandbox::Sandbox() : root_(temporaryFolder("ruxplay-test")) {
    if (root_.empty())
        throw std::runtime_error("cannot make a folder in /tmp");
    std::filesystem::create_directories(work());
}

Sandbox::~Sandbox() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

std::filesystem::path Sandbox::write(const std::string& name,
                                     const std::vector<uint8_t>& bytes) const {
    const std::filesystem::path p = work() / name;
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return p;
}

Launch Sandbox::launch(std::vector<std::string> args) const {
    Launch s;
    s.args = std::move(args);
    s.cwd = work().string();
    s.env["XDG_CONFIG_HOME"] = (root_ / "config").string();
    s.env["HOME"] = root_.string();
    // No test may reach a real sound device.
    s.env["SDL_AUDIODRIVER"] = "ruxplay-test-none";
    return s;
}

std::vector<std::string> Sandbox::filesIn(const std::filesystem::path& dir) const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string Audio::title() const {
    const auto it = strings.find(SF_STR_TITLE);
    return it == strings.end() ? "" : it->second;
}

std::string Audio::album() const {
    const auto it = strings.find(SF_STR_ALBUM);
    return it == strings.end() ? "" : it->second;
}

double Audio::rms(double from, double to) const {
    const auto a = static_cast<size_t>(from * rate) * channels;
    const auto b = std::min(samples.size(), static_cast<size_t>(to * rate) * channels);
    double sum = 0;
    for (size_t i = a; i < b; ++i)
        sum += double(samples[i]) * samples[i];
    return b > a ? std::sqrt(sum / double(b - a)) : 0;
}

Audio readAudio(const std::filesystem::path& path) {
    Audio a;
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr) {
        ADD_FAILURE() << "cannot read " << path << ": " << sf_strerror(nullptr);
        return a;
    }
    a.rate = info.samplerate;
    a.channels = info.channels;
    std::vector<int16_t> block(static_cast<size_t>(4096 * std::max(1, info.channels)));
    for (sf_count_t n; (n = sf_readf_short(f, block.data(), 4096)) > 0;)
        a.samples.insert(a.samples.end(), block.begin(), block.begin() + n * info.channels);
    for (int kind = SF_STR_FIRST; kind <= SF_STR_LAST; ++kind)
        if (const char* text = sf_get_string(f, kind))
            a.strings[kind] = text;
    sf_close(f);
    return a;
}

} // namespace ruxtest
