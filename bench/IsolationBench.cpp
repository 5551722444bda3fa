// The cost of decoding in a child process: ruxplay's decoder process next to the same plug-in
// called in this process, for every type's fixture (their steady tones are the cheapest
// content there is, so the share of moving PCM between processes is the largest) and the
// largest real files of the corpus. Each iteration renders one block through each side in
// turn, in rotating order. Two clocks: CPU time (this thread's, plus the child's for the
// isolated side), which is what isolation costs and what a machine busy with other work does
// not blur; and the wall clock, where the child's decoding overlaps the program's writing.
//   decode: the PCM only;
//   wav:    the PCM written as a WAV file to /dev/null, as `ruxplay render` does.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "GmeFixtures.h"
#include "HostFiles.h"
#include "audio/AudioFile.h"
#include "isolation/DecoderProcess.h"

namespace fs = std::filesystem;
namespace fx = zogme::fixtures;

namespace {

// 4 Mi frames (about 7 ms of the cheapest content) per side and turn, so that waking the child
// at the start of each turn (a stream that runs on, as a render's does, pays it once) does not
// count.
constexpr uint32_t kBlockFrames = 4194304;
// What a song's start costs is measured apart from the rendering: the start itself and the
// first frames, until every shared block has been written once (its pages are new then).
constexpr uint32_t kWarmFrames =
    (ruxplay::DecoderProcess::kPipeline + 1) * ruxplay::DecoderProcess::kMaxFrames;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double cpuSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

ruxplay::PluginHost& host() {
    static const fs::path config = fs::temp_directory_path() / "zogme-bench-isolation";
    static ruxplay::PluginHost instance(ZOGME_PLUGIN_PATH, config.string(),
                                        [](const std::string&) {});
    return instance;
}

// The output both sides feed, when there is one.
class Sink {
public:
    explicit Sink(bool wav) {
        std::string error;
        if (wav && !writer_.open("/dev/null", ruxplay::AudioFormat::Wav, 44100, {}, &error))
            throw ruxplay::Error(error);
        wav_ = wav;
    }
    void take(const int16_t* pcm, uint32_t frames) {
        std::string error;
        if (wav_)
            writer_.write(pcm, frames, &error);
        benchmark::DoNotOptimize(pcm);
    }

private:
    ruxplay::AudioFileWriter writer_;
    bool wav_ = false;
};

// The plug-in in this process, called the way the decoder process calls it.
class InProcess {
public:
    InProcess(const std::vector<uint8_t>& bytes, bool wav)
        : file_(ruxhost::MemoryFile::create(bytes)), sink_(wav) {}
    bool start() {
        rux::RuxMediaInfo request{};
        request.size = sizeof request;
        if (host().module()->Open(&request, file_.get(), nullptr, decoder_.put()) == 0)
            return false;
        rux::RuxMediaInfo* info = nullptr;
        return decoder_->Select(1, &info, nullptr, 0) == 1;
    }
    double cpu() const { return 0; }
    uint32_t block(uint32_t frames) {
        uint32_t done = 0;
        while (done < frames) {
            const uint32_t got = decoder_->Render(pcm_.data(), 4096);
            if (got == 0)
                break;
            sink_.take(pcm_.data(), got);
            done += got;
        }
        return done;
    }

private:
    ruxhost::RuxPtr<ruxhost::MemoryFile> file_;
    ruxhost::RuxPtr<rux::IRuxDecoder> decoder_;
    std::vector<int16_t> pcm_ = std::vector<int16_t>(4096 * 2);
    Sink sink_;
};

// The decoder process, driven as ruxplay's render loop drives it: the next block is asked for
// before this one is written.
class Isolated {
public:
    Isolated(const std::string& path, bool wav) : path_(path), sink_(wav) {}
    bool start() {
        process_ = std::make_unique<ruxplay::DecoderProcess>(host());
        if (clock_getcpuclockid(process_->pid(), &clock_) != 0)
            return false;
        return process_->open(path_, 0) > 0 && process_->select(1).rate > 0;
    }
    // The child's CPU time so far.
    double cpu() const { return cpuSeconds(clock_); }
    uint32_t block(uint32_t frames) {
        uint32_t done = 0;
        uint32_t asked = 0;
        uint32_t outstanding = 0;
        for (; outstanding < ruxplay::DecoderProcess::kPipeline && asked < frames; ++outstanding)
            asked += ask(frames - asked);
        while (outstanding > 0) {
            uint32_t got = 0;
            const int16_t* pcm = process_->receiveRender(&got);
            --outstanding;
            if (got == 0)
                break;
            done += got;
            if (asked < frames) {
                asked += ask(frames - asked);
                ++outstanding;
            }
            sink_.take(pcm, got);
        }
        return done;
    }

private:
    uint32_t ask(uint32_t most) {
        const uint32_t frames = std::min(most, process_->blockFrames());
        process_->requestRender(frames);
        return frames;
    }

    std::string path_;
    std::unique_ptr<ruxplay::DecoderProcess> process_;
    clockid_t clock_{};
    Sink sink_;
};

template <class Side> struct Timed {
    template <class... A> explicit Timed(A&&... a) : side(std::forward<A>(a)...) {}
    // The song from its start to kWarmFrames, timed apart (the isolated side's CPU counts the
    // new child's whole life so far: fork, open, start and first blocks). A song shorter than
    // that has no steady state: its starts are then rendering time like any other.
    bool start() {
        if (shortSong)
            return side.start();
        const double c = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        if (!side.start())
            return false;
        const uint32_t got = side.block(kWarmFrames);
        startCpu += cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - c + side.cpu();
        ++starts;
        if (got < kWarmFrames) {
            shortSong = true;
            return side.start();
        }
        return true;
    }
    // A song that ends starts again, outside the timed span. The turn in which it ends is
    // not steady state either (the isolated side asks once more to learn of the end, and
    // the turn is shorter), so it is left out, bar songs too short to have any.
    bool run() {
        const double t = now();
        const double c = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) + side.cpu();
        const uint32_t got = side.block(kBlockFrames);
        if (got == kBlockFrames || shortSong) {
            cpu += cpuSeconds(CLOCK_THREAD_CPUTIME_ID) + side.cpu() - c;
            seconds += now() - t;
            frames += got;
        }
        return got == kBlockFrames || start();
    }
    double fps() const { return static_cast<double>(frames) / seconds; }
    double cpuFps() const { return static_cast<double>(frames) / cpu; }
    double startMs() const { return starts == 0 ? 0 : startCpu / starts * 1e3; }
    Side side;
    double seconds = 0;
    double cpu = 0;
    uint64_t frames = 0;
    double startCpu = 0;
    int starts = 0;
    bool shortSong = false;
};

void BM_Isolation(benchmark::State& state, const std::vector<uint8_t>& bytes,
                  const std::string& path, bool wav) {
    Timed<InProcess> in(bytes, wav);
    Timed<Isolated> out(path, wav);
    if (!in.start() || !out.start()) {
        state.SkipWithError("cannot start the song");
        return;
    }
    bool turn = false;
    for (auto _ : state) {
        turn = !turn;
        const bool ok = turn ? in.run() && out.run() : out.run() && in.run();
        if (!ok) {
            state.SkipWithError("cannot restart the song");
            return;
        }
    }
    state.counters["inprocess_cpu_fps"] = in.cpuFps();
    state.counters["isolated_cpu_fps"] = out.cpuFps();
    state.counters["cpu_ratio"] = out.cpuFps() / in.cpuFps();
    state.counters["wall_ratio"] = out.fps() / in.fps();
    // CPU of one song's start and first kWarmFrames frames, and what isolation adds to it.
    state.counters["start_ms_inprocess"] = in.startMs();
    state.counters["start_ms_isolated"] = out.startMs();
}

struct Input {
    std::string name;
    std::vector<uint8_t> bytes;
};

// The NSFE fixture with every song 10 minutes long: its first (2:30) ends within the second
// turn, which leaves no steady state to measure.
std::vector<uint8_t> longNsfe() {
    std::vector<uint8_t> f = fx::nsfe();
    for (size_t at = 4; at + 8 <= f.size();) {
        const uint32_t size = uint32_t{f[at]} | uint32_t{f[at + 1]} << 8 |
                              uint32_t{f[at + 2]} << 16 | uint32_t{f[at + 3]} << 24;
        if (std::memcmp(&f[at + 4], "time", 4) == 0)
            for (size_t i = at + 8; i + 4 <= at + 8 + size && i + 4 <= f.size(); i += 4) {
                constexpr uint32_t kMs = 600000;
                for (int b = 0; b < 4; ++b)
                    f[i + static_cast<size_t>(b)] = static_cast<uint8_t>(kMs >> (8 * b));
            }
        at += 8 + size;
    }
    return f;
}

std::vector<Input> inputs() {
    std::vector<Input> list;
    for (const fx::Type type : fx::allTypes())
        list.push_back({std::string("fixture") + fx::extension(type),
                        // The VGM fixture ends after 2 s; the tone is the same for 5 minutes.
                        type == fx::Type::VGM    ? fx::vgm(600)
                        : type == fx::Type::NSFE ? longNsfe()
                                                 : fx::make(type)});
    const fs::path corpus = ZOGME_CORPUS_DIR;
    for (const char* real : {"gbs/nightmode.gbs", "nsf/bup_smbr_ost.nsf", "vgm/sgdk_pantry.vgm"}) {
        std::ifstream in(corpus / real, std::ios::binary);
        std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
        if (!bytes.empty())
            list.push_back({fs::path(real).filename().string(), std::move(bytes)});
    }
    return list;
}

const bool registered = [] {
    const fs::path dir = fs::temp_directory_path() / "zogme-bench-isolation";
    fs::create_directories(dir);
    for (Input& input : inputs()) {
        const std::string path = (dir / input.name).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(input.bytes.data()),
                   static_cast<std::streamsize>(input.bytes.size()));
        auto bytes = std::make_shared<std::vector<uint8_t>>(std::move(input.bytes));
        for (const bool wav : {false, true})
            benchmark::RegisterBenchmark(
                ("isolation/" + std::string(wav ? "wav/" : "decode/") + input.name).c_str(),
                [bytes, path, wav](benchmark::State& state) {
                    BM_Isolation(state, *bytes, path, wav);
                })
                ->MinTime(1.0)
                ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

} // namespace
