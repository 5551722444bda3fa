// The two ways of opening compressed content that the open benchmarks put side by side, and
// the paired timing they share.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "BenchHost.h"
#include "BenchInputs.h"

namespace zogme::bench {

// Open and release through the loaded plug-in; true when the file opened with songs.
bool openThroughPlugin(const PluginModule& module, ruxhost::MemoryFile* file);

// zlib inflates the whole member into one buffer; when it holds a tar archive, the first
// regular file is found by walking the headers in memory; gme_open_data gets the content;
// the emulator and the buffer are then freed. True when libgme opened it.
bool openDirect(const Bytes& member);

// gme_open_data on content already in memory, then the emulator is freed; true when libgme
// opened it.
bool openPlain(const Bytes& content);

// Times two alternatives once per iteration each, alternating which goes first.
class PairedTimes {
public:
    template <class Plugin, class Direct> void run(Plugin&& plugin, Direct&& direct) {
        if (rounds_ % 2 == 0) {
            time(plugin, pluginSeconds_);
            time(direct, directSeconds_);
        } else {
            time(direct, directSeconds_);
            time(plugin, pluginSeconds_);
        }
        ++rounds_;
    }

    double pluginSeconds() const { return pluginSeconds_ / static_cast<double>(rounds_); }
    double directSeconds() const { return directSeconds_ / static_cast<double>(rounds_); }

    // plugin_ms and direct_ms per open, and ratio = direct / plugin (1 is parity, more is
    // the plug-in being faster).
    void report(benchmark::State& state) const;

private:
    template <class F> static void time(F& f, double& total) {
        const double start = cpuSeconds();
        f();
        total += cpuSeconds() - start;
    }

    double pluginSeconds_ = 0;
    double directSeconds_ = 0;
    uint64_t rounds_ = 0;
};

// Times several alternatives once per iteration each, starting one further along every
// iteration, so that none always runs first or right after a particular other.
class RotatingTimes {
public:
    explicit RotatingTimes(std::vector<std::function<void()>> alternatives)
        : alternatives_(std::move(alternatives)), seconds_(alternatives_.size(), 0.0) {}

    void run() {
        const size_t n = alternatives_.size();
        for (size_t k = 0; k < n; ++k) {
            const size_t i = (rounds_ + k) % n;
            const double start = cpuSeconds();
            alternatives_[i]();
            seconds_[i] += cpuSeconds() - start;
        }
        ++rounds_;
    }

    // Mean seconds of one run of alternative i.
    double seconds(size_t i) const { return seconds_[i] / static_cast<double>(rounds_); }

private:
    std::vector<std::function<void()>> alternatives_;
    std::vector<double> seconds_;
    uint64_t rounds_ = 0;
};

} // namespace zogme::bench
