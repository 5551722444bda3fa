// The record of a render run, written by the case runner on each platform and compared by
// compareCaseStreams. One stream holds, per source file and case, text lines (song count,
// the media record's times and rate, tags, seek results) and each case's PCM as raw 16-bit
// stereo frames, so two runs can be compared while both are still being written (through
// pipes) without keeping any PCM on disk.
//
//   zogme-cases 1
//   source <name>            a file in one of its forms
//   case <name>              a song, the settings set or the seek
//   <any text line>          compared as it stands
//   pcm <first> <frames>     then frames * 4 bytes; first is the song frame of the first one
//   end                      the run finished
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace zogme::cases {

class CaseWriter {
public:
    explicit CaseWriter(std::FILE* out);
    void source(const std::string& name);
    void caseName(const std::string& name);
    void line(const std::string& text);
    void pcm(uint64_t firstFrame, const std::vector<int16_t>& interleaved);
    void end();
    // Adds 1 to the left sample of frame (a song frame) in the first PCM of the source named:
    // a deliberate one-sample change, to show that a comparison finds it.
    void alterSample(std::string source, uint64_t frame) {
        alterSource_ = std::move(source);
        alterFrame_ = frame;
    }
    // False once a write failed (the reader went away): the runner stops.
    bool ok() const { return ok_; }

private:
    void write(const void* data, size_t size);
    std::FILE* out_;
    bool ok_ = true;
    std::string alterSource_;
    uint64_t alterFrame_ = 0;
    bool alterPending_ = false;
};

// Text as one line: backslash, control bytes and bytes from 0x7F on become \xNN escapes, so
// tag values that hold newlines or odd encodings stay one comparable line.
std::string escaped(const std::string& text);

struct CompareResult {
    bool same = false;
    // The first difference, naming source, case and frame; empty when same.
    std::string difference;
    uint64_t sources = 0;
    uint64_t cases = 0;
    uint64_t frames = 0; // PCM frames compared
};

// Reads two streams to their end, or to the first difference between them. sideA and sideB
// name the two runs in the message (e.g. "linux", "windows").
CompareResult compareCaseStreams(std::FILE* a, std::FILE* b, const std::string& sideA,
                                 const std::string& sideB);

} // namespace zogme::cases
