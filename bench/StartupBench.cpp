// Start-up: `ruxplay info FILE` as a whole process next to the smallest C program that opens
// the same file with libgme and prints its track count (minimal_info.c). Every iteration runs
// each command once, in rotating order; the figures are the medians of the wall time from the
// spawn to the exit and of the children's own CPU time (user and system). Two NSF files: one
// song, where only start-up differs, and the fixture's three.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "GmeFixtures.h"

extern char** environ;

namespace zogme::bench {

namespace {

namespace fs = std::filesystem;

struct Run {
    bool ok = false;
    double wall = 0; // seconds
    double cpu = 0;
};

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

// Runs args with stdout and stderr on /dev/null.
Run runQuietly(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    Run run;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return run;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/zogme-bench-XXXXXX";
        if (mkdtemp(pattern) != nullptr)
            path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty())
            fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

bool writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

void BM_StartupInfo(benchmark::State& state) {
    TempDir dir;
    const fs::path one = dir.path() / "one.nsf";
    const fs::path three = dir.path() / "three.nsf";
    if (dir.path().empty() || !writeFile(one, fixtures::nsf(1)) ||
        !writeFile(three, fixtures::nsf())) {
        state.SkipWithError("cannot write the NSF files");
        return;
    }
    // ruxplay's own settings, so that the user's are neither read nor changed.
    setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
    const std::string rux = ZOGME_RUXPLAY_PATH;
    if (!runQuietly({rux, "settings", "set", "SupportExt", "EnableNSF", "1"}).ok) {
        state.SkipWithError("ruxplay settings set failed");
        return;
    }
    const std::vector<std::vector<std::string>> commands = {
        {rux, "info", one.string()},
        {ZOGME_MINIMAL_INFO_PATH, one.string()},
        {rux, "info", three.string()},
        {ZOGME_MINIMAL_INFO_PATH, three.string()},
        // Where the time goes: the program with no plug-in, then with the plug-in and its
        // settings loaded but no file opened (and so no decoder process).
        {rux, "--version"},
        {rux, "settings", "get", "General", "SampleRate"},
    };
    const size_t n = commands.size();
    std::vector<std::vector<double>> wall(n), cpu(n);
    uint64_t round = 0;
    for (auto _ : state) {
        for (size_t k = 0; k < n; ++k) {
            const size_t i = (round + k) % n;
            const Run r = runQuietly(commands[i]);
            if (!r.ok) {
                state.SkipWithError("a command failed");
                return;
            }
            wall[i].push_back(r.wall);
            cpu[i].push_back(r.cpu);
        }
        ++round;
    }
    const char* const labels[] = {"1song", "3songs"};
    for (size_t f = 0; f < 2; ++f) {
        const double ruxWall = median(wall[2 * f]), minWall = median(wall[2 * f + 1]);
        const double ruxCpu = median(cpu[2 * f]), minCpu = median(cpu[2 * f + 1]);
        const std::string at = labels[f];
        state.counters["ruxplay_ms_" + at] = ruxWall * 1e3;
        state.counters["minimal_ms_" + at] = minWall * 1e3;
        // Above 1, ruxplay takes longer; the goal is 1.5 at most.
        state.counters["wall_times_" + at] = ruxWall / minWall;
        state.counters["cpu_times_" + at] = ruxCpu / minCpu;
    }
    const double minWall = median(wall[1]);
    state.counters["version_times"] = median(wall[4]) / minWall;
    state.counters["settings_times"] = median(wall[5]) / minWall;
}

BENCHMARK(BM_StartupInfo)
    ->Name("startup/info")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

} // namespace

} // namespace zogme::bench
