// Writing decoded songs to WAV or FLAC with their tags. The file appears under its name only
// when it is complete, and never in place of another: it is written as an unnamed file in the
// output's folder (O_TMPFILE) and linked under its name at the end, which fails when the name
// exists. A killed program leaves nothing behind. Every write is checked, so a full disk is an
// error and no file. "-" streams WAV or raw PCM to standard output instead.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sndfile.h>

#include "audio/OutputFile.h"

namespace ruxplay {

// Raw is bare 16-bit little-endian interleaved stereo, for standard output only.
enum class AudioFormat { Wav, Flac, Raw };

// By the name's extension (case ignored); nullopt for any other.
std::optional<AudioFormat> formatOfPath(const std::string& path);
const char* formatExtension(AudioFormat format);

// The output name that means standard output.
inline bool isStdout(const std::string& path) {
    return path == "-";
}

// Thrown by write() when standard output is a pipe whose reader has gone.
struct ReaderGone {};

struct AudioTags {
    std::string title, artist, album, copyright, comment, track, trackTotal, system, dumper;
};

// Adds Vorbis comments to a finished FLAC file; false with error set when it cannot.
bool addFlacComments(const std::string& path,
                     const std::vector<std::pair<std::string, std::string>>& comments,
                     std::string* error);

// Puts tags (TXXX frames of an ID3v2.4 tag, as foobar2000, ffmpeg and taggers read them) in
// an "id3 " chunk at the end of a finished WAV file, in place of one already there; false
// with error set when it cannot.
bool setWavId3Tags(const std::string& path,
                   const std::vector<std::pair<std::string, std::string>>& tags,
                   std::string* error);

// The header of a 16-bit stereo WAV of frames frames (0: unknown, the sizes then say
// 0xFFFFFFFF as streaming writers do), with the tags in a LIST INFO chunk before the data.
std::string wavStreamHeader(uint32_t rate, uint64_t frames, const AudioTags& tags);

class AudioFileWriter {
public:
    AudioFileWriter() = default;
    AudioFileWriter(const AudioFileWriter&) = delete;
    AudioFileWriter& operator=(const AudioFileWriter&) = delete;
    // Removes the temporary file unless commit() succeeded.
    ~AudioFileWriter();

    // False with error set when the temporary file cannot be made. frames is the length a
    // stream's WAV header declares: the data is not seekable there, so it is given in
    // advance, and mended at the end only when standard output is a file. replace lets the
    // finished file take the place of one that exists by then (-y); otherwise commit fails.
    bool open(const std::string& path, AudioFormat format, uint32_t rate, const AudioTags& tags,
              std::string* error, uint64_t frames = 0, bool replace = false);
    // Interleaved 16-bit stereo.
    bool write(const int16_t* samples, size_t frames, std::string* error);
    // Tags to add when the file is finished (ReplayGain, measured as it is written): FLAC
    // comments, or in WAV, whose INFO list has no field for them, an ID3 chunk.
    void addComments(const std::vector<std::pair<std::string, std::string>>& comments);
    // Finishes the file and gives it its name; false, with nothing left, when anything could
    // not be written or the name was taken meanwhile.
    bool commit(std::string* error);
    // Drops what was written.
    void abort();

private:
    bool addFlacOnlyTags(std::string* error);
    bool openSndfile(int fd, bool ownFd, std::string* error);
    SF_INFO sndfileInfo() const;
    void setStrings();
    std::string writeError() const;
    std::string outputName() const;
    bool openStream(std::string* error);
    bool writeStream(const void* data, size_t size, std::string* error);
    bool finishStream(std::string* error);

    std::string path_;
    OutputFile out_;
    bool replace_ = false;
    // Writing straight to a device or pipe (e.g. /dev/null), where no rename is possible.
    bool direct_ = false;
    AudioFormat format_ = AudioFormat::Wav;
    AudioTags tags_;
    std::vector<std::pair<std::string, std::string>> comments_;
    SNDFILE* file_ = nullptr;
    bool stream_ = false;
    // Where the stream's header starts when standard output is a file that can be mended.
    long long headerAt_ = -1;
    uint32_t rate_ = 0;
    uint64_t declared_ = 0;
    uint64_t written_ = 0;
};

} // namespace ruxplay
