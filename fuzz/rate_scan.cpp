// Measures, per file type, the sample rates at which libgme itself opens, starts, plays and
// seeks a file without aborting, crashing, hanging or freezing, with the decoder's own sequence
// of libgme calls. Each attempt runs in a child process, so a crash is just a result. The
// decoder's rate windows come from its report.
//
//   zogme_rate_scan [--corpus DIR] [--jobs N] [--low-to HZ] [--quick]
#include <gme/gme.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "GmeFixtures.h"
#include "GzArchives.h"
#include "decoder/GmeHandles.h"
#include "formats/ZoGzipMagic.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Input {
    std::string type; // gme_identify_header's name
    std::string name;
    Bytes bytes;
    bool audible = false; // at 44100 Hz
};

enum Outcome { kPlays = 0, kRefused = 1, kSilentWhereAudible = 2, kHang = 3, kCrash = 4 };

// The decoder's calls for one file at one rate: open, start, settings, play, a forward and a
// backward seek (played forward for an SPC not at 32 kHz, as the decoder does), play.
Outcome play(const Bytes& bytes, long rate, bool quick, bool* sounded) {
    const zogme::GmeEmu owner = zogme::gmeOpen(bytes.data(), static_cast<long>(bytes.size()), rate);
    if (!owner)
        return kRefused;
    Music_Emu* emu = owner.get();
    const bool spc = gme_type(emu) == gme_spc_type;
    const bool lowRateSpc = spc && rate < 40960;
    if (lowRateSpc)
        gme_set_autoload_playback_limit(emu, 0);
    if (!zogme::gmeStartTrack(emu, 0, zogme::GmePlayback()))
        return kRefused;
    int fadeAt = -1;
    if (const zogme::GmeInfo info = zogme::gmeTrackInfo(emu, 0))
        if (lowRateSpc && info->length > 0)
            fadeAt = info->length;
    auto guard = [&] {
        if (fadeAt > 0)
            gme_set_fade(emu, fadeAt);
    };
    guard();

    std::vector<short> chunk(2048);
    short first = 0;
    bool firstSet = false;
    *sounded = false;
    auto render = [&](long frames) {
        for (long done = 0; done < frames && !gme_track_ended(emu); done += 1024) {
            gme_play(emu, 2048, chunk.data());
            for (short s : chunk) {
                if (!firstSet) {
                    first = s;
                    firstSet = true;
                } else if (s != first) {
                    *sounded = true;
                }
            }
        }
    };
    auto seek = [&](long frame) {
        const int sample = static_cast<int>(frame * 2);
        if (spc && rate != 32000) {
            if (sample < gme_tell_samples(emu)) {
                gme_start_track(emu, 0);
                guard();
            }
            while (gme_tell_samples(emu) < sample)
                gme_play(emu, std::min(sample - gme_tell_samples(emu), 2048), chunk.data());
        } else {
            gme_seek_samples(emu, sample);
        }
        guard();
    };
    if (quick) {
        // Above 192 kHz the limits are those of libgme's buffers, met at once.
        render(rate / 10);
    } else {
        render(rate / 2);
        seek(rate * 3 / 2);
        render(rate / 4);
        seek(rate / 4);
        render(rate / 4);
    }
    return kPlays;
}

// A child process per attempt; hangs are cut off after a time generous for the slowest type.
class Runner {
public:
    explicit Runner(int jobs) : jobs_(jobs) {}

    // Runs attempts (input index, rate) and fills the outcome of each.
    void run(const std::vector<Input>& inputs, std::vector<std::pair<size_t, long>> attempts,
             std::vector<Outcome>* outcomes, bool quick = false) {
        outcomes->assign(attempts.size(), kPlays);
        std::map<pid_t, size_t> running;
        size_t next = 0;
        while (next < attempts.size() || !running.empty()) {
            while (next < attempts.size() && static_cast<int>(running.size()) < jobs_) {
                const auto [input, rate] = attempts[next];
                const pid_t pid = fork();
                if (pid == 0) {
                    alarm(60);
                    std::fclose(stderr); // libgme's assertion texts
                    bool sounded = false;
                    const Outcome o = play(inputs[input].bytes, rate, quick, &sounded);
                    _exit(o == kPlays && inputs[input].audible && !sounded ? kSilentWhereAudible
                                                                           : o);
                }
                running[pid] = next++;
            }
            int status = 0;
            const pid_t pid = wait(&status);
            if (pid < 0)
                break;
            const size_t at = running[pid];
            running.erase(pid);
            if (WIFSIGNALED(status))
                (*outcomes)[at] = WTERMSIG(status) == SIGALRM ? kHang : kCrash;
            else
                (*outcomes)[at] = static_cast<Outcome>(WEXITSTATUS(status));
        }
    }

private:
    int jobs_;
};

bool fails(Outcome o) {
    return o == kCrash || o == kHang || o == kSilentWhereAudible;
}

const char* describe(Outcome o) {
    switch (o) {
    case kPlays:
        return "plays";
    case kRefused:
        return "refused by libgme";
    case kSilentWhereAudible:
        return "silent";
    case kHang:
        return "hangs";
    case kCrash:
        return "crashes";
    }
    return "?";
}

std::vector<Input> loadInputs(const std::string& corpus) {
    using zogme::fixtures::Type;
    std::vector<Input> inputs;
    for (Type t : zogme::fixtures::allTypes()) {
        Input in;
        in.bytes = zogme::fixtures::make(t);
        in.type = gme_identify_header(in.bytes.data());
        in.name = std::string("fixture") + zogme::fixtures::extension(t);
        inputs.push_back(std::move(in));
    }
    if (!corpus.empty()) {
        for (const char* dir :
             {"ay", "gbs", "gym", "hes", "kss", "nsf", "nsfe", "sap", "spc", "vgm", "vgz"}) {
            const std::string path = corpus + "/" + dir;
            DIR* d = opendir(path.c_str());
            if (d == nullptr)
                continue;
            std::vector<std::string> names;
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.')
                    names.push_back(e->d_name);
            closedir(d);
            std::sort(names.begin(), names.end());
            for (const std::string& name : names) {
                std::ifstream f(path + "/" + name, std::ios::binary);
                Input in;
                in.bytes.assign(std::istreambuf_iterator<char>(f), {});
                if (zogme::isGzipMagic(in.bytes.data(), in.bytes.size()))
                    in.bytes = zogme::gztest::gunzip(in.bytes); // VGZ: the plug-in unwraps it
                if (in.bytes.size() < 4)
                    continue;
                in.type = gme_identify_header(in.bytes.data());
                in.name = std::string(dir) + "/" + name;
                inputs.push_back(std::move(in));
            }
        }
    }
    return inputs;
}

} // namespace

int main(int argc, char** argv) {
    std::string corpus;
    int jobs = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
    long lowTo = 6000;
    long midStep = 997;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--corpus" && i + 1 < argc)
            corpus = argv[++i];
        else if (a == "--jobs" && i + 1 < argc)
            jobs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--low-to" && i + 1 < argc)
            lowTo = std::atol(argv[++i]);
        else if (a == "--quick")
            midStep = 9973;
        else {
            std::fprintf(stderr, "usage: %s [--corpus DIR] [--jobs N] [--low-to HZ] [--quick]\n",
                         argv[0]);
            return 2;
        }
    }
    std::vector<Input> inputs = loadInputs(corpus);
    Runner runner(jobs);

    // Whether each file makes any sound at 44100 Hz, so freezing at other rates shows.
    {
        std::vector<std::pair<size_t, long>> attempts;
        for (size_t i = 0; i < inputs.size(); ++i)
            attempts.push_back({i, 44100});
        std::vector<Outcome> o;
        for (Input& in : inputs)
            in.audible = true;
        runner.run(inputs, attempts, &o);
        for (size_t i = 0; i < inputs.size(); ++i)
            inputs[i].audible = o[i] != kSilentWhereAudible;
    }

    // Every rate from 1 Hz to lowTo, then steps up to 192000 Hz.
    std::vector<std::pair<size_t, long>> attempts;
    for (size_t i = 0; i < inputs.size(); ++i) {
        for (long r = 1; r <= lowTo; ++r)
            attempts.push_back({i, r});
        for (long r = lowTo + 1; r <= 192000; r += midStep)
            attempts.push_back({i, r});
        attempts.push_back({i, 192000});
    }
    std::vector<Outcome> outcomes;
    runner.run(inputs, attempts, &outcomes);

    struct TypeResult {
        long highestFailingLow = 0;
        long lowestFailingHigh = 0;
        int files = 0;
        long attempts = 0;
    };
    std::map<std::string, TypeResult> byType;
    std::map<size_t, long> highestFailing;
    for (size_t a = 0; a < attempts.size(); ++a) {
        const auto [input, rate] = attempts[a];
        byType[inputs[input].type].attempts++;
        if (fails(outcomes[a]))
            highestFailing[input] = std::max(highestFailing[input], rate);
    }

    for (size_t i = 0; i < inputs.size(); ++i) {
        TypeResult& t = byType[inputs[i].type];
        t.files++;
        const long floorRate = highestFailing.count(i) ? highestFailing[i] + 1 : 1;
        t.highestFailingLow = std::max(t.highestFailingLow, floorRate - 1);
        std::printf("%-34s %-5s lowest rate from which all tried rates play: %ld%s\n",
                    inputs[i].name.c_str(), inputs[i].type.c_str(), floorRate,
                    inputs[i].audible ? "" : " (silent at 44100 Hz)");
        std::fflush(stdout);
    }

    // The upper end: the first rate above 192000 Hz that fails, found by bisection on each
    // type's first file (a limit of libgme's buffers or resampler, so monotonic), then tried on
    // every file of the type on both sides.
    for (auto& [type, t] : byType) {
        size_t first = 0;
        while (inputs[first].type != type)
            ++first;
        long good = 192000, bad = 20000000;
        auto fails1 = [&](size_t input, long rate) {
            std::vector<Outcome> o;
            runner.run(inputs, {{input, rate}}, &o, true);
            return fails(o[0]) || o[0] == kRefused;
        };
        if (!fails1(first, bad)) {
            t.lowestFailingHigh = 0; // plays even at 20 MHz
            continue;
        }
        while (bad - good > 1) {
            const long mid = good + (bad - good) / 2;
            (fails1(first, mid) ? bad : good) = mid;
        }
        std::vector<std::pair<size_t, long>> check;
        for (size_t i = 0; i < inputs.size(); ++i)
            if (inputs[i].type == type) {
                check.push_back({i, good});
                check.push_back({i, bad});
            }
        std::vector<Outcome> o;
        runner.run(inputs, check, &o, true);
        long highest = good;
        for (size_t k = 0; k < check.size(); k += 2) {
            if (fails(o[k]) || o[k] == kRefused)
                highest = std::min(highest, good - 1); // this file fails earlier: report it
            std::printf("%-34s %-5s at %ld Hz: %s, at %ld Hz: %s\n",
                        inputs[check[k].first].name.c_str(), type.c_str(), good, describe(o[k]),
                        bad, describe(o[k + 1]));
        }
        t.lowestFailingHigh = highest + 1;
        std::fflush(stdout);
    }
    std::printf("\n%-5s %5s %9s %10s %10s\n", "type", "files", "attempts", "lowest", "highest");
    for (const auto& [type, t] : byType)
        std::printf("%-5s %5d %9ld %10ld %10ld\n", type.c_str(), t.files, t.attempts,
                    t.highestFailingLow + 1, t.lowestFailingHigh - 1);
    return 0;
}
