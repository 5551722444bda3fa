// Render throughput: the loaded plug-in against libgme called directly with the same settings
// and the same calls, for every type's fixture and, where the corpus is present, for real
// files. Each iteration renders one block through each side in turn, so that all see the same
// machine at nearly the same moment; the figures are CPU time of this thread.
#include <benchmark/benchmark.h>
#include <gme/gme.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "BenchHost.h"
#include "FadeFixtures.h"
#include "GmeFixtures.h"
#include "GmeReference.h"
#include "decoder/ZoGmeContentCheck.h"

namespace zogme::bench {

namespace {

constexpr uint32_t kRate = 44100;
// A host asks for a few tens of milliseconds at a time; 1024 frames is 23 ms at 44100 Hz.
constexpr uint32_t kHostChunkFrames = 1024;
// Small enough that the plug-in's fixed cost per Render call shows.
constexpr uint32_t kSmallChunkFrames = 16;
// Each side renders a block of chunks in turn, about this much CPU time: short enough that the
// two sides interleave finely, long enough that reading the clock does not count.
constexpr double kBlockSeconds = 0.5e-3;
constexpr uint32_t kMaxChunksPerBlock = 64;

class PluginSide {
public:
    PluginSide(const std::vector<uint8_t>& data, uint32_t chunkFrames)
        : chunk_(chunkFrames), file_(ruxhost::MemoryFile::create(data)) {}

    bool start() {
        if (!decoder_) {
            if (!module_.create() || module_.open(file_.get(), kRate, decoder_) == 0)
                return false;
        }
        rux::RuxMediaInfo* info = nullptr;
        return decoder_->Select(1, &info, nullptr, 0) == 1;
    }

    // Frames rendered, fewer than chunks * chunk frames when the song ended within the block.
    uint32_t renderBlock(int16_t* pcm, uint32_t chunks) {
        uint32_t frames = 0;
        for (uint32_t i = 0; i < chunks; ++i) {
            const uint32_t got = decoder_->Render(pcm + size_t{frames} * 2, chunk_);
            frames += got;
            if (got < chunk_)
                break;
        }
        return frames;
    }

private:
    uint32_t chunk_;
    PluginModule module_;
    ruxhost::RuxPtr<ruxhost::MemoryFile> file_;
    ruxhost::RuxPtr<rux::IRuxDecoder> decoder_;
};

class DirectSide {
public:
    DirectSide(const std::vector<uint8_t>& data, uint32_t chunkFrames)
        : data_(data), chunk_(chunkFrames) {}

    // The first start opens the file; later ones restart the song on the same emulator, with
    // the calls the plug-in's Select makes, so that neither side pays for a fresh emulator.
    bool start() {
        if (!ref_) {
            ref_ = std::make_unique<test::GmeReference>(data_, static_cast<int>(kRate), 0);
            return ref_->ok();
        }
        return ref_->restart(0);
    }

    // The same loop a host runs over the plug-in, with gme_play where Render was.
    uint32_t renderBlock(int16_t* pcm, uint32_t chunks) {
        Music_Emu* emu = ref_->emu();
        uint32_t frames = 0;
        for (uint32_t i = 0; i < chunks && !gme_track_ended(emu); ++i) {
            gme_play(emu, static_cast<int>(chunk_ * 2), pcm + size_t{frames} * 2);
            frames += chunk_;
        }
        return frames;
    }

private:
    const std::vector<uint8_t>& data_;
    uint32_t chunk_;
    std::unique_ptr<test::GmeReference> ref_;
};

// One side with its buffer, its clock and its frames.
template <class Side> struct Timed {
    Timed(const std::vector<uint8_t>& data, uint32_t chunkFrames)
        : side(data, chunkFrames), pcm(size_t{kMaxChunksPerBlock} * chunkFrames * 2) {}

    uint32_t run(uint32_t chunks) {
        const double t = cpuSeconds();
        const uint32_t got = side.renderBlock(pcm.data(), chunks);
        seconds += cpuSeconds() - t;
        frames += got;
        benchmark::DoNotOptimize(pcm.data());
        return got;
    }
    double fps() const { return static_cast<double>(frames) / seconds; }

    Side side;
    std::vector<int16_t> pcm;
    double seconds = 0;
    uint64_t frames = 0;
};

// Three sides take turns, one block each, in rotating order: the plug-in, libgme, and a second
// libgme as control. The control measures two identical sides against each other, so how far
// its ratio strays from 1 is the resolution of the plug-in's ratio on this machine.
void BM_Render(benchmark::State& state, const std::vector<uint8_t>& data, uint32_t chunkFrames) {
    Timed<PluginSide> plugin(data, chunkFrames);
    Timed<DirectSide> direct(data, chunkFrames);
    Timed<DirectSide> control(data, chunkFrames);
    const auto startAll = [&] {
        return plugin.side.start() && direct.side.start() && control.side.start();
    };
    if (!startAll()) {
        state.SkipWithError("cannot start the song");
        return;
    }
    // The comparison only means something if both produce the same sound. The same block
    // sizes libgme's cost per chunk.
    const double t0 = cpuSeconds();
    const uint32_t directFirst = direct.side.renderBlock(direct.pcm.data(), kMaxChunksPerBlock);
    const double chunkSeconds = (cpuSeconds() - t0) / kMaxChunksPerBlock;
    const uint32_t pluginFirst = plugin.side.renderBlock(plugin.pcm.data(), kMaxChunksPerBlock);
    control.side.renderBlock(control.pcm.data(), kMaxChunksPerBlock);
    if (pluginFirst != directFirst || plugin.pcm != direct.pcm) {
        state.SkipWithError("the plug-in and libgme rendered different PCM");
        return;
    }
    const auto chunks = static_cast<uint32_t>(
        std::clamp(kBlockSeconds / chunkSeconds, 1.0, double{kMaxChunksPerBlock}));

    uint64_t round = 0;
    for (auto _ : state) {
        uint32_t got[3] = {};
        for (uint64_t k = 0; k < 3; ++k) {
            switch ((round + k) % 3) {
            case 0:
                got[0] = plugin.run(chunks);
                break;
            case 1:
                got[1] = direct.run(chunks);
                break;
            default:
                got[2] = control.run(chunks);
                break;
            }
        }
        ++round;
        if (got[0] != got[1] || got[1] != got[2]) {
            state.SkipWithError("the sides ended the song at different points");
            return;
        }
        // Songs that end start again from the top on every side, outside the timed spans.
        if (got[0] < chunks * chunkFrames && !startAll()) {
            state.SkipWithError("cannot restart the song");
            return;
        }
    }
    state.counters["plugin_fps"] = plugin.fps();
    state.counters["direct_fps"] = direct.fps();
    state.counters["ratio"] = plugin.fps() / direct.fps();
    state.counters["control"] = control.fps() / direct.fps();
    state.counters["x_realtime"] = direct.fps() / kRate;
    state.counters["chunks_per_block"] = chunks;
    // What the plug-in adds to each Render call, from the difference of the two rates.
    state.counters["call_ns"] = (1 / plugin.fps() - 1 / direct.fps()) * chunkFrames * 1e9;
}

std::string typeName(fixtures::Type type) {
    std::string name = fixtures::extension(type) + 1;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return name;
}

void add(const std::string& name, std::vector<uint8_t> data,
         uint32_t chunkFrames = kHostChunkFrames) {
    benchmark::RegisterBenchmark(name.c_str(),
                                 [data = std::move(data), chunkFrames](benchmark::State& state) {
                                     BM_Render(state, data, chunkFrames);
                                 })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0);
}

std::vector<uint8_t> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Whether the plug-in hands libgme these very bytes: a file it rewrites first (a VGM with DAC
// streams) plays other PCM than libgme given the original, so it cannot be compared here.
bool reachesLibgmeUnchanged(const std::vector<uint8_t>& data) {
    zogme::ZoGmeContentCheck check;
    return check.examine(data.data(), data.size(), 44100) && check.data() == data.data();
}

// Real music, where the corpus is present: the largest file of each plain type's folder that
// reaches libgme unchanged, the one most likely to be a whole song (gzip content renders exactly
// like plain content once opened).
void addCorpus() {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(ZOGME_CORPUS_DIR, ec))
        return;
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(ZOGME_CORPUS_DIR, ec))
        if (entry.is_directory() && entry.path().filename() != "vgz")
            folders.push_back(entry.path());
    std::sort(folders.begin(), folders.end());
    for (const fs::path& folder : folders) {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(folder, ec))
            if (entry.is_regular_file())
                files.push_back(entry.path());
        std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
            return fs::file_size(a) > fs::file_size(b);
        });
        for (const fs::path& file : files) {
            std::vector<uint8_t> data = readFile(file);
            if (!reachesLibgmeUnchanged(data))
                continue;
            add("render/corpus/" + file.filename().string(), std::move(data));
            break;
        }
    }
}

const bool registered = [] {
    // The SPC and NSFE fixtures tag a fade, which the plug-in plays past where libgme alone
    // ends (or would never end) the song; without it both sides end alike.
    for (fixtures::Type type : fixtures::allTypes()) {
        std::vector<uint8_t> data = fixtures::make(type);
        if (type == fixtures::Type::SPC)
            data = fixtures::spcWithFade(fixtures::kSpcDefaultSeconds, fixtures::SpcFade::Text, 0);
        else if (type == fixtures::Type::NSFE)
            data = fixtures::nsfeWithFades({});
        add("render/" + typeName(type), std::move(data));
    }
    addCorpus();
    add("render_small_calls/SAP", fixtures::make(fixtures::Type::SAP), kSmallChunkFrames);

    return true;
}();

} // namespace

} // namespace zogme::bench
