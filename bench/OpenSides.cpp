/*
 * Opens the same content in different ways for comparison: through the plug-in's module, or by
 * handing libgme a buffer directly, after inflating and looking inside a tar archive where needed.
 * Each function releases what it opened before returning, so timing one call covers both open and
 * close.
 */
#include "OpenSides.h"

#include <gme/gme.h>

#include <algorithm>
#include <cstdlib>

#include "decoder/GmeHandles.h"
#include "gzfile/ZoTarHeader.h"

namespace zogme::bench {

namespace {

constexpr size_t kTarBlock = sizeof(ZoTarHeader);

// The first regular file of a tar archive in memory, or the whole content when it is none.
void selectMember(const uint8_t*& data, size_t& size) {
    size_t at = 0;
    // The plug-in's own header checks, so that only the way the archive is read differs.
    while (at + kTarBlock <= size &&
           tarChecksumMatches(*reinterpret_cast<const ZoTarHeader*>(data + at))) {
        const auto& h = *reinterpret_cast<const ZoTarHeader*>(data + at);
        const uint32_t memberSize = tarOctal(h.size);
        at += kTarBlock;
        if (tarIsRegularFile(h)) {
            data += at;
            size = std::min<size_t>(memberSize, size - at);
            return;
        }
        // Member data is padded to whole blocks: 1400 bytes advance the walk by 1536.
        at += (size_t{memberSize} + kTarBlock - 1) / kTarBlock * kTarBlock;
    }
    // At least one valid header was passed but no regular file was found, so the selection is
    // empty. With at still 0 the content is not a tar archive and stays whole.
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
    bool ok = false;
    // Null when the buffer could not be allocated; the size is then 0 too, so selectMember read
    // nothing.
    if (content != nullptr) {
        // Scoped to this block so that the emulator is gone before the buffer is freed.
        const GmeEmu emu = gmeOpen(content, static_cast<long>(size), 44100);
        ok = emu && gme_track_count(emu.get()) > 0;
    }
    std::free(buffer);
    return ok;
}

bool openPlain(const Bytes& content) {
    const GmeEmu emu = gmeOpen(content.data(), static_cast<long>(content.size()), 44100);
    return emu && gme_track_count(emu.get()) > 0;
}

void PairedTimes::report(benchmark::State& state) const {
    state.counters["plugin_ms"] = pluginSeconds() * 1e3;
    state.counters["direct_ms"] = directSeconds() * 1e3;
    // Needs at least one completed round, since the means divide by the round count. Direct at 10
    // ms and plug-in at 8 ms give 1.25.
    state.counters["ratio"] = directSeconds() / pluginSeconds();
}

} // namespace zogme::bench
