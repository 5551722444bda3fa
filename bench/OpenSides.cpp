#include "OpenSides.h"

#include <gme/gme.h>

#include <algorithm>
#include <cstdlib>

namespace zogme::bench {

namespace {

constexpr size_t kTarBlock = 512;

uint32_t octal(const uint8_t* field, size_t width) {
    uint32_t value = 0;
    for (size_t i = 0; i < width; ++i) {
        if (field[i] == ' ')
            continue;
        if (field[i] < '0' || field[i] > '7')
            break;
        value = value * 8 + (field[i] - '0');
    }
    return value;
}

bool checksumMatches(const uint8_t* h) {
    uint32_t sum = 0;
    for (size_t i = 0; i < kTarBlock; ++i)
        sum += (i >= 148 && i < 156) ? ' ' : h[i];
    return sum == octal(h + 148, 8);
}

// The first regular file of a tar archive in memory, or the whole content when it is none.
void selectMember(const uint8_t*& data, size_t& size) {
    size_t at = 0;
    while (at + kTarBlock <= size && checksumMatches(data + at)) {
        const uint8_t* h = data + at;
        const uint32_t memberSize = octal(h + 124, 12);
        at += kTarBlock;
        if (h[156] == '0' || h[156] == 0) {
            data += at;
            size = std::min<size_t>(memberSize, size - at);
            return;
        }
        at += (size_t{memberSize} + kTarBlock - 1) / kTarBlock * kTarBlock;
    }
    if (at != 0) {
        data += size;
        size = 0;
    }
}

} // namespace

bool openThroughPlugin(const PluginModule& module, ruxhost::MemoryFile* file) {
    ruxhost::RuxPtr<rux::IRuxDecoder> decoder;
    return module.open(file, 44100, decoder) != 0;
}

bool openDirect(const Bytes& member) {
    uint8_t* buffer = nullptr;
    size_t size = inflateToBuffer(member, &buffer);
    const uint8_t* content = buffer;
    selectMember(content, size);
    Music_Emu* emu = nullptr;
    const bool ok = content != nullptr &&
                    gme_open_data(content, static_cast<long>(size), &emu, 44100) == nullptr &&
                    gme_track_count(emu) > 0;
    gme_delete(emu);
    std::free(buffer);
    return ok;
}

bool openPlain(const Bytes& content) {
    Music_Emu* emu = nullptr;
    const bool ok =
        gme_open_data(content.data(), static_cast<long>(content.size()), &emu, 44100) == nullptr &&
        gme_track_count(emu) > 0;
    gme_delete(emu);
    return ok;
}

void PairedTimes::report(benchmark::State& state) const {
    state.counters["plugin_ms"] = pluginSeconds() * 1e3;
    state.counters["direct_ms"] = directSeconds() * 1e3;
    state.counters["ratio"] = directSeconds() / pluginSeconds();
}

} // namespace zogme::bench
