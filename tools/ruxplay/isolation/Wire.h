// What the program and its decoder process say to each other over their socket: a fixed
// head, then text or a payload. The sound itself goes through blocks of shared memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "HostObjects.h"
#include "isolation/DecoderProcess.h"
#include "plugin/PluginHost.h"

namespace ruxplay::isolation {

enum Op : uint32_t { kOpen = 1, kSelect, kDescribe, kRender, kSeek };

struct RequestHead {
    uint32_t op;
    uint32_t size; // bytes of text that follow
    uint64_t value;
};

struct ReplyHead {
    uint64_t value;
    uint32_t ok;
    uint32_t size; // bytes of payload that follow
};
// The value of a failed open's reply when the plug-in refused the file; the payload is why.
constexpr uint64_t kRefused = 1;

// The child works block by block as the program did in one process, so a song ends at the
// same frame whatever block the caller asks for.
constexpr uint32_t kPluginFrames = 4096;
constexpr uint32_t kBlocks = DecoderProcess::kPipeline + 1;
constexpr size_t kBlockBytes = size_t{DecoderProcess::kMaxFrames} * 4;
constexpr size_t kSharedBytes = kBlocks * kBlockBytes;

void putU32(std::string& out, uint32_t v);
void putI64(std::string& out, int64_t v);
void putText(std::string& out, const std::string& text);

class Cursor {
public:
    explicit Cursor(const std::string& data) : data_(data) {}
    template <class T> T get() {
        T v{};
        if (at_ + sizeof v <= data_.size())
            std::memcpy(&v, data_.data() + at_, sizeof v);
        at_ += sizeof v;
        return v;
    }
    std::string text() {
        const auto n = get<uint32_t>();
        const std::string t = at_ <= data_.size() ? data_.substr(at_, n) : std::string();
        at_ += n;
        return t;
    }

private:
    const std::string& data_;
    size_t at_ = 0;
};

std::string encodeSong(uint32_t rate, const SongTimes& times,
                       const ruxhost::RecordingTagSink& sink);
SongInfo decodeSong(uint32_t song, const std::string& payload);

} // namespace ruxplay::isolation
