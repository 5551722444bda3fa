/*
 * Flattens a song's rate, times and tags into bytes and rebuilds them by reading in the same
 * order; no field is labelled, so encodeSong and decodeSong must change together.
 */
#include "isolation/Wire.h"

#include "WideText.h"
#include "text/Text.h"

namespace ruxplay::isolation {

// Host byte order will do: the reader and the writer are one program, split by a fork.
void putU32(std::string& out, uint32_t v) {
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}
void putI64(std::string& out, int64_t v) {
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}
void putText(std::string& out, const std::string& text) {
    putU32(out, static_cast<uint32_t>(text.size()));
    out += text;
}

std::string encodeSong(uint32_t rate, const SongTimes& times,
                       const ruxhost::RecordingTagSink& sink) {
    std::string out;
    // The fixed part is 4 + 3 * 8 + 4 = 32 bytes, tag count included.
    putU32(out, rate);
    putI64(out, times.duration);
    putI64(out, times.loop);
    putI64(out, times.fade);
    putU32(out, static_cast<uint32_t>(sink.values.size()));
    for (const auto& value : sink.values) {
        putText(out, ruxhost::toUtf8(value.name));
        putText(out, tagToUtf8(value.value));
    }
    return out;
}

SongInfo decodeSong(uint32_t song, const std::string& payload) {
    Cursor in(payload);
    SongInfo info;
    info.number = song;
    info.rate = in.get<uint32_t>();
    info.times.duration = in.get<int64_t>();
    info.times.loop = in.get<int64_t>();
    info.times.fade = in.get<int64_t>();
    const auto count = in.get<uint32_t>();
    for (uint32_t i = 0; i < count; ++i) {
        // A statement of its own, since two reads among one call's arguments could run in either
        // order.
        std::string name = in.text();
        info.tags.emplace_back(std::move(name), in.text());
    }
    return info;
}

} // namespace ruxplay::isolation
