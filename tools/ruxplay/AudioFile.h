// Writing decoded songs to WAV or FLAC with their tags. The file appears under its name only
// when it is complete: it is written under a temporary name beside it and renamed at the end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <sndfile.h>

namespace ruxplay {

enum class AudioFormat { Wav, Flac };

// By the name's extension (case ignored); nullopt for any other.
std::optional<AudioFormat> formatOfPath(const std::string& path);
const char* formatExtension(AudioFormat format);

struct AudioTags {
    std::string title, artist, album, copyright, comment, track, system, dumper;
};

class AudioFileWriter {
public:
    AudioFileWriter() = default;
    AudioFileWriter(const AudioFileWriter&) = delete;
    AudioFileWriter& operator=(const AudioFileWriter&) = delete;
    // Removes the temporary file unless commit() succeeded.
    ~AudioFileWriter();

    // False with error set when the temporary file cannot be made.
    bool open(const std::string& path, AudioFormat format, uint32_t rate, const AudioTags& tags,
              std::string* error);
    // Interleaved 16-bit stereo.
    bool write(const int16_t* samples, size_t frames, std::string* error);
    // Finishes the file and gives it its name.
    bool commit(std::string* error);
    // Drops what was written.
    void abort();

private:
    bool addFlacOnlyTags(std::string* error);

    std::string path_;
    std::string temp_;
    // Writing straight to a device or pipe (e.g. /dev/null), where no rename is possible.
    bool direct_ = false;
    AudioFormat format_ = AudioFormat::Wav;
    AudioTags tags_;
    SNDFILE* file_ = nullptr;
};

} // namespace ruxplay
