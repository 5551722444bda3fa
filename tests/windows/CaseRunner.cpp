/*
 * Builds the inputs, plays them through a loaded plug-in and records what comes back as text lines
 * and PCM on a CaseWriter. caseSources makes the list from the fixtures and, where there is one, a
 * corpus folder. renderSource takes one entry, counts its songs and puts together the cases to run
 * on it. Each case goes through playCase, which opens the bytes anew, selects a song, seeks if
 * asked and renders. Two runs are compared line by line and sample by sample, so anything that
 * varies by platform, such as the order of a folder listing, must be evened out here first.
 */
#include "CaseRunner.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "GmeFixtures.h"
#include "GzArchives.h"
#include "HostFiles.h"
#include "HostObjects.h"
#include "HostStore.h"
#include "WideText.h"

namespace zogme::cases {

namespace {

namespace fs = std::filesystem;
using gztest::Bytes;

constexpr uint32_t kRenderSeconds = 10;
constexpr uint32_t kRequestRate = 44100;
// At 44100 Hz this is about 2.27 s into the song.
constexpr uint64_t kSeekFrame = 100000;

// What one case asks of a fresh module and decoder.
struct CaseSpec {
    std::string name;
    uint32_t song;
    uint32_t requestRate;
    bool settings; // kSettings in the store
    bool seek;     // to kSeekFrame before rendering
};

// Every General key away from its default; the rate is forced past the host's request.
struct Setting {
    const char16_t* key;
    const char16_t* value;
};
constexpr Setting kSettings[] = {
    {u"Treble", u"-14.5"},     {u"Bass", u"300"},          {u"StereoDepth", u"0.7"},
    {u"EnableAccuracy", u"0"}, {u"SampleRate", u"-48000"},
};

// The size is tested first, so an empty or one-byte file counts as plain instead of being read
// past its end.
bool isGzip(const Bytes& b) {
    return b.size() >= 2 && b[0] == 0x1F && b[1] == 0x8B;
}

std::string lower(std::string s) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 0x7F may be.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool musicExtension(const fs::path& path) {
    static const char* const kExtensions[] = {".ay",   ".gbs", ".gym", ".hes", ".kss", ".nsf",
                                              ".nsfe", ".sap", ".spc", ".vgm", ".vgz"};
    const std::string ext = lower(path.extension().string());
    return std::any_of(std::begin(kExtensions), std::end(kExtensions),
                       [&](const char* e) { return ext == e; });
}

Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The three forms of one file: its content plain, gzip-wrapped, and as a gzip tar's first file.
void addForms(std::vector<Source>& out, const std::string& name, const Bytes& file) {
    // The content decides, not the name: a .vgz that holds bare data is treated as plain, and a
    // .vgm that is gzipped gets unwrapped.
    const bool wrapped = isGzip(file);
    Bytes content = wrapped ? gztest::gunzip(file) : file;
    std::string base = name;
    if (wrapped && base.size() > 3 && lower(base.substr(base.size() - 3)) == "vgz")
        base.back() = 'm'; // title.vgz holds a title.vgm
    // The tar member carries the bare file name: "corpus/nsf/a.nsf" is stored as "a.nsf".
    const std::string member = base.substr(base.find_last_of('/') + 1);
    const Bytes tar = gztest::TarWriter().file(member, content).finish();
    out.push_back({base, content});
    // A file that came gzipped keeps its own name and bytes, so title.vgz yields title.vgm,
    // title.vgz and title.vgm.tar.gz, while a.nsf yields a.nsf, a.nsf.gz and a.nsf.tar.gz.
    out.push_back({wrapped ? name : base + ".gz", wrapped ? file : gztest::gzip(content)});
    out.push_back({base + ".tar.gz", gztest::gzip(tar)});
}

// One module with at most one open decoder. If the module cannot be created, songs stays 0 and
// decoder null, which callers must check. decoder is declared after module so that it is destroyed
// before it.
struct Host {
    ruxhost::RuxPtr<ruxhost::HostStore> store = ruxhost::HostStore::create();
    ruxhost::RuxPtr<rux::IRuxDecoderModule> module;
    ruxhost::RuxPtr<rux::IRuxDecoder> decoder;
    uint32_t songs = 0;

    // Creates a module on a store with settings, then opens the bytes at the request rate.
    Host(const ruxhost::PluginLibrary& plugin, const Bytes& bytes, bool withSettings,
         uint32_t requestRate) {
        // The store is filled before the module exists, so the settings are there whenever the
        // module reads them.
        if (withSettings)
            for (const Setting& s : kSettings)
                store->set(u"General", s.key, s.value);
        auto factory = ruxhost::HostConfigFactory::create(store.get());
        auto host = ruxhost::HostObject::create(factory.get());
        if (plugin.createModule(host.get(), module) != rux::kOk || !module)
            return;
        auto file = ruxhost::MemoryFile::create(bytes);
        rux::RuxMediaInfo request{};
        request.size = sizeof request;
        request.sampleRate = requestRate;
        songs = module->Open(&request, file.get(), nullptr, decoder.put());
    }
};

std::string timeText(rux::TimeValue t) {
    return std::to_string(static_cast<long long>(t));
}

// Starts song and writes the media record and the tags; the rate, 0 when it did not start.
uint32_t selectSong(rux::IRuxDecoder* decoder, uint32_t song, CaseWriter& out) {
    auto sink = ruxhost::RecordingTagSink::create();
    rux::RuxMediaInfo* info = nullptr;
    const uint32_t selected = decoder->Select(song, &info, sink.get(), 0);
    // The failure is written as a line of its own, so a song that starts in one run and not in the
    // other shows up as a difference.
    if (selected == 0 || info == nullptr) {
        out.line("select " + std::to_string(selected) + ": no media record");
        return 0;
    }
    out.line("media size " + std::to_string(info->size) + " song " +
             std::to_string(info->currentSong) + "/" + std::to_string(info->songCount) + " rate " +
             std::to_string(info->sampleRate) + " bits " + std::to_string(info->bitsPerSample) +
             " channels " + std::to_string(info->channels) + " duration " +
             timeText(info->duration) + " loop " + timeText(info->loopLength) + " fade " +
             timeText(info->fadeLength) + " flags " + std::to_string(info->flag1) + " " +
             std::to_string(info->flag2));
    out.line("tags " + std::to_string(sink->values.size()) + " begin " +
             std::to_string(sink->beginCalls));
    // Values are escaped because a newline inside a tag would otherwise split the record into two
    // lines.
    for (const auto& v : sink->values)
        out.line("tag " + ruxhost::toUtf8(v.name) + " " + std::to_string(v.a) + " " +
                 std::to_string(v.b) + " " + escaped(v.value));
    return info->sampleRate;
}

// Renders up to seconds at rate in the calls a player makes; fewer frames when the song ends.
std::vector<int16_t> render(rux::IRuxDecoder* decoder, uint32_t rate) {
    constexpr uint32_t kChunk = 2048;
    // The product is taken in 64 bits, so no 32-bit rate can overflow it; 44100 Hz gives 441000
    // frames.
    const uint64_t frames = static_cast<uint64_t>(rate) * kRenderSeconds;
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
    uint64_t done = 0;
    while (done < frames) {
        // The last call asks only for what is left: 441000 frames are 215 calls of 2048 and one of
        // 680.
        const auto ask = static_cast<uint32_t>(std::min<uint64_t>(kChunk, frames - done));
        const uint32_t got = decoder->Render(pcm.data() + done * 2, ask);
        // A count above the one asked for is cut to it, which keeps done within the buffer.
        done += std::min(got, ask);
        if (got < ask)
            break;
    }
    pcm.resize(static_cast<size_t>(done) * 2);
    return pcm;
}

// One case: a fresh module and decoder, song selected, optionally a seek, then the PCM.
uint64_t playCase(const ruxhost::PluginLibrary& plugin, const Source& source, const CaseSpec& c,
                  CaseWriter& out) {
    out.caseName(c.name);
    // A new host per case keeps the settings, the position and the decoder state of one case out
    // of the next.
    Host h(plugin, source.bytes, c.settings, c.requestRate);
    out.line("songs " + std::to_string(h.songs));
    if (!h.decoder)
        return 0;
    const uint32_t rate = selectSong(h.decoder.get(), c.song, out);
    if (rate == 0)
        return 0;
    // Number of the first rendered frame within the song. After a seek it is the frame the decoder
    // says it reached, not the one asked for, and a negative result counts as 0.
    uint64_t first = 0;
    if (c.seek) {
        const int64_t reached = h.decoder->Seek(kSeekFrame, 0);
        out.line("seek " + std::to_string(kSeekFrame) + " reached " + std::to_string(reached));
        first = reached > 0 ? static_cast<uint64_t>(reached) : 0;
    }
    const std::vector<int16_t> pcm = render(h.decoder.get(), rate);
    out.pcm(first, pcm);
    return pcm.size() / 2;
}

} // namespace

std::vector<Source> caseSources(const std::string& corpusDir) {
    std::vector<Source> sources;
    // The + 1 skips the first character of the extension, which gives names such as "fixture/vgm".
    for (fixtures::Type type : fixtures::allTypes())
        addForms(sources, std::string("fixture/") + (fixtures::extension(type) + 1),
                 fixtures::make(type));

    // Names are kept as UTF-8 on both platforms, whatever Windows' code page would make of them.
    std::error_code error;
    const fs::path root = fs::u8path(corpusDir);
    // Without a usable corpus folder the fixtures alone are the run; the error_code overload
    // reports a bad path as false instead of throwing.
    if (corpusDir.empty() || !fs::is_directory(root, error))
        return sources;
    // Names are collected and sorted before any file is read, because a directory iterator
    // promises no order. generic_u8string puts '/' between the parts on every platform, so the
    // names sort and compare alike.
    std::vector<std::string> names;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error))
        if (it->is_regular_file(error) && musicExtension(it->path()))
            names.push_back(it->path().lexically_relative(root).generic_u8string());
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        addForms(sources, "corpus/" + name, readFile(root / fs::u8path(name)));
    return sources;
}

RunStats renderSource(const ruxhost::PluginLibrary& plugin, const Source& source, CaseWriter& out) {
    out.source(source.name);
    RunStats stats;
    // This host is opened only to count the songs and is gone by the end of the statement, before
    // the first case opens its own.
    const uint32_t songs = Host(plugin, source.bytes, false, kRequestRate).songs;
    out.line("songs " + std::to_string(songs));
    if (songs == 0)
        return stats;
    std::vector<CaseSpec> cases = {{"song 1", 1, kRequestRate, false, false}};
    // A file with one song skips this case, as it would repeat the first; it has four cases,
    // others five.
    if (songs > 1)
        cases.push_back({"song " + std::to_string(songs), songs, kRequestRate, false, false});
    cases.push_back({"song 1 with settings", 1, kRequestRate, true, false});
    cases.push_back({"song 1 after a seek", 1, kRequestRate, false, true});
    cases.push_back({"song 1 at a request of 192000 Hz", 1, 192000, false, false});
    for (const CaseSpec& c : cases) {
        stats.frames += playCase(plugin, source, c, out);
        ++stats.cases;
    }
    return stats;
}

} // namespace zogme::cases
