/*
 * Writes 16-bit stereo audio to WAV or FLAC files or to standard output, which also takes raw PCM,
 * and tags finished files. AudioFileWriter::open picks a route: standard output, a special file
 * written in place, or an unnamed OutputFile. Samples go through write; commit then closes the
 * encoder, adds the tags libsndfile has no field for and gives the file its name. abort drops
 * unfinished work and also runs from open and the destructor. addFlacComments and setWavId3Tags
 * edit a file by path, and commit uses the second one too.
 */
#include "audio/AudioFile.h"

#include <FLAC/metadata.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "audio/Libraries.h"
#include "formats/ZoBytesRead.h"
#include "system/FdIo.h"
#include "text/Text.h"

namespace ruxplay {

using loaded::flac;
using loaded::loadFlac;
using loaded::loadSndfile;
using loaded::sndfile;

// A dot before the last slash belongs to a directory, so "a.b/song" has no extension. The compare
// ignores case, and ".raw" is not recognised.
std::optional<AudioFormat> formatOfPath(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::nullopt;
    const std::string ext = lowerAscii(path.substr(dot));
    if (ext == ".wav")
        return AudioFormat::Wav;
    if (ext == ".flac")
        return AudioFormat::Flac;
    return std::nullopt;
}

const char* formatExtension(AudioFormat format) {
    switch (format) {
    case AudioFormat::Flac:
        return ".flac";
    case AudioFormat::Raw:
        return ".raw";
    case AudioFormat::Wav:
        break;
    }
    return ".wav";
}

namespace {

// Two channels of two bytes each.
constexpr uint32_t kFrameBytes = 4;
// Stands in both size fields when the length is not known or does not fit in 32 bits.
constexpr uint32_t kUnknownSize = 0xFFFFFFFF;
// The RIFF size's place; the data size is the header's last field.
constexpr size_t kRiffSizeAt = 4;

// Shifting makes the order independent of the machine: 0x0102 in two bytes is appended as 02 01.
void putLe(std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// RIFF chunks start at even offsets. The padding byte is not counted in the size: a body of "abc"
// has size 3 and takes four bytes.
void putChunk(std::string& out, const char* id, const std::string& body) {
    out.append(id, 4);
    putLe(out, static_cast<uint32_t>(body.size()), 4);
    out += body;
    if (body.size() % 2 != 0)
        out += '\0';
}

} // namespace

// The RIFF size sits at byte 4 and the data size in the last four bytes. finishStream overwrites
// just these two places, so the header must keep its length for the same tags whatever frames is.
std::string wavStreamHeader(uint32_t rate, uint64_t frames, const AudioTags& tags) {
    std::string format;
    putLe(format, 1, 2); // PCM
    putLe(format, 2, 2);
    putLe(format, rate, 4);
    // Bytes per second: a rate of 44100 gives 176400.
    putLe(format, rate * kFrameBytes, 4);
    putLe(format, kFrameBytes, 2);
    putLe(format, 16, 2);
    std::string info = "INFO";
    const std::pair<const char*, const std::string*> strings[] = {
        {"INAM", &tags.title},     {"IART", &tags.artist},  {"IPRD", &tags.album},
        {"ICOP", &tags.copyright}, {"ICMT", &tags.comment}, {"ITRK", &tags.track},
    };
    // INFO strings end with a zero byte that counts in the chunk's size. An empty tag gets no
    // chunk.
    for (const auto& [id, value] : strings)
        if (!value->empty())
            putChunk(info, id, *value + '\0');
    std::string header = "RIFF";
    // Holds the place until the header is complete and its length known.
    putLe(header, 0, 4);
    header += "WAVE";
    putChunk(header, "fmt ", format);
    // Four bytes are just the word "INFO", so with no tags the whole LIST chunk is left out.
    if (info.size() > 4)
        putChunk(header, "LIST", info);
    header += "data";
    // Past 4 GiB no size can be given; libgme ends every track long before.
    const uint64_t data = frames * kFrameBytes;
    // Zero frames means the length is unknown. The 4 is the data size field, which is not in
    // header yet.
    const bool known = frames > 0 && header.size() + 4 + data <= kUnknownSize;
    putLe(header, known ? static_cast<uint32_t>(data) : kUnknownSize, 4);
    // By now header includes the data size field, and the RIFF size leaves out the first 8 bytes:
    // 100 frames without tags give 44 - 8 + 400 = 436.
    const uint32_t riff = known ? static_cast<uint32_t>(header.size() - 8 + data) : kUnknownSize;
    std::string riffBytes;
    putLe(riffBytes, riff, 4);
    header.replace(kRiffSizeAt, 4, riffBytes);
    return header;
}

namespace {

// Reads and writes on the sink's descriptor, going on after a signal; a failed write is kept.
size_t sinkWrite(FileSink& sink, const void* data, size_t size) {
    const auto* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(sink.fd, p + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // The first error is kept, and a write that takes no bytes counts as a full disk.
            // AudioFileWriter reads this field for its messages and will not publish a file while
            // it is set.
            if (sink.error == 0)
                sink.error = n < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<size_t>(n);
    }
    return done;
}

// Reads on until size bytes are there, so a short count means the end of the file or an error, not
// merely a short read.
size_t sinkRead(FileSink& sink, void* data, size_t size) {
    auto* p = static_cast<char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(sink.fd, p + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Stays false after a failed read, so that the FLAC eof callback can tell an error
            // from the end.
            sink.end = n == 0;
            break;
        }
        done += static_cast<size_t>(n);
    }
    return done;
}

// The user pointer is the FileSink itself, which must stay at its address for as long as
// libsndfile has the file open.
SF_VIRTUAL_IO sinkForSndfile() {
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void* user) -> sf_count_t {
        struct stat st {};
        return fstat(static_cast<FileSink*>(user)->fd, &st) == 0 ? st.st_size : -1;
    };
    io.seek = [](sf_count_t offset, int whence, void* user) -> sf_count_t {
        return lseek(static_cast<FileSink*>(user)->fd, offset, whence);
    };
    io.read = [](void* data, sf_count_t count, void* user) -> sf_count_t {
        return static_cast<sf_count_t>(
            sinkRead(*static_cast<FileSink*>(user), data, static_cast<size_t>(count)));
    };
    io.write = [](const void* data, sf_count_t count, void* user) -> sf_count_t {
        return static_cast<sf_count_t>(
            sinkWrite(*static_cast<FileSink*>(user), data, static_cast<size_t>(count)));
    };
    io.tell = [](void* user) -> sf_count_t {
        return lseek(static_cast<FileSink*>(user)->fd, 0, SEEK_CUR);
    };
    return io;
}

// The same sink behind stdio-like callbacks. Here read and write count whole items, not bytes: 10
// bytes read with a size of 4 are 2 items.
FLAC__IOCallbacks sinkForFlac() {
    FLAC__IOCallbacks io{};
    io.read = [](void* data, size_t size, size_t count, FLAC__IOHandle h) -> size_t {
        return size == 0 ? 0 : sinkRead(*static_cast<FileSink*>(h), data, size * count) / size;
    };
    io.write = [](const void* data, size_t size, size_t count, FLAC__IOHandle h) -> size_t {
        return size == 0 ? 0 : sinkWrite(*static_cast<FileSink*>(h), data, size * count) / size;
    };
    io.seek = [](FLAC__IOHandle h, FLAC__int64 offset, int whence) -> int {
        // As with fseek, moving clears the end mark; otherwise eof would stay true after libFLAC
        // goes back to the start.
        static_cast<FileSink*>(h)->end = false;
        // libFLAC expects 0 or -1 here, where libsndfile expects the new offset.
        return lseek(static_cast<FileSink*>(h)->fd, offset, whence) < 0 ? -1 : 0;
    };
    io.tell = [](FLAC__IOHandle h) -> FLAC__int64 {
        return lseek(static_cast<FileSink*>(h)->fd, 0, SEEK_CUR);
    };
    io.eof = [](FLAC__IOHandle h) -> int { return static_cast<FileSink*>(h)->end ? 1 : 0; };
    return io;
}

} // namespace

// A writer destroyed before commit publishes nothing.
AudioFileWriter::~AudioFileWriter() {
    abort();
}

void AudioFileWriter::abort() {
    // What went down a pipe cannot be taken back; the reader sees the stream end early.
    stream_ = false;
    // Closing comes before out_.drop because libsndfile may still write its last data and header
    // through the sink's descriptor.
    if (file_ != nullptr) {
        sndfile.close(file_);
        file_ = nullptr;
    }
    // An unnamed file goes with its last descriptor.
    out_.drop();
}

bool AudioFileWriter::open(const std::string& path, AudioFormat format, uint32_t rate,
                           const AudioTags& tags, std::string* error, uint64_t frames,
                           bool replace) {
    // The writer can be used again: whatever an earlier open left unfinished is dropped before the
    // fields are set.
    abort();
    path_ = path;
    format_ = format;
    tags_ = tags;
    // addComments has to be called after open, since comments given earlier are lost here.
    comments_.clear();
    rate_ = rate;
    // Used only for the header sent to standard output; 0 when the length is not known.
    declared_ = frames;
    written_ = 0;
    replace_ = replace;
    if (isStdout(path))
        return openStream(error);
    if (format == AudioFormat::Raw) {
        *error = path + ": raw PCM is written to standard output only (-o -)";
        return false;
    }
    if (!loadSndfile(error))
        return false;
    struct stat st {};
    // An existing path that is neither a regular file nor a directory, such as /dev/null or a
    // named pipe, is written in place, and commit then has nothing to publish. A missing path
    // leaves this false.
    direct_ = stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
    if (direct_) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            *error = "cannot write " + path + ": " + std::strerror(errno);
            return false;
        }
        // From here the descriptor belongs to openSndfile and, once open, to libsndfile.
        return openSndfile(fd, true, error);
    }
    if (!out_.create(path, error))
        return false;
    SF_INFO info = sndfileInfo();
    SF_VIRTUAL_IO io = sinkForSndfile();
    file_ = sndfile.open_virtual(&io, SFM_WRITE, &info, &out_.sink());
    // If writing the header failed, the sink holds the errno, which is reported in place of
    // libsndfile's own text.
    if (file_ == nullptr) {
        *error = out_.sink().error != 0
                     ? writeError()
                     : "cannot write " + path_ + ": " + sndfile.strerror(nullptr);
        abort();
        return false;
    }
    setStrings();
    return true;
}

std::string AudioFileWriter::writeError() const {
    return "cannot write " + path_ + ": " + std::strerror(out_.sink().error);
}

// Raw does not get this far: open refuses it for files, and openStream sends it without
// libsndfile.
SF_INFO AudioFileWriter::sndfileInfo() const {
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate_);
    info.channels = 2;
    info.format =
        (format_ == AudioFormat::Flac ? SF_FORMAT_FLAC : SF_FORMAT_WAV) | SF_FORMAT_PCM_16;
    return info;
}

// ownFd is false for standard output, which has to stay open after the encoder is closed.
bool AudioFileWriter::openSndfile(int fd, bool ownFd, std::string* error) {
    SF_INFO info = sndfileInfo();
    file_ = sndfile.open_fd(fd, SFM_WRITE, &info, ownFd ? SF_TRUE : SF_FALSE);
    // With no handle to ask, strerror(nullptr) gives the reason of the last failed open.
    if (file_ == nullptr) {
        if (ownFd)
            close(fd);
        *error = "cannot write " + outputName() + ": " + sndfile.strerror(nullptr);
        return false;
    }
    setStrings();
    return true;
}

void AudioFileWriter::setStrings() {
    // FLAC keeps its tags in the header, so they have to be set before any audio.
    const std::pair<int, const std::string*> strings[] = {
        {SF_STR_TITLE, &tags_.title},     {SF_STR_ARTIST, &tags_.artist},
        {SF_STR_ALBUM, &tags_.album},     {SF_STR_COPYRIGHT, &tags_.copyright},
        {SF_STR_COMMENT, &tags_.comment}, {SF_STR_TRACKNUMBER, &tags_.track},
    };
    // The system, dumper and track total have no string kind here; addFlacOnlyTags adds them at
    // commit.
    for (const auto& [kind, value] : strings)
        if (!value->empty())
            sndfile.set_string(file_, kind, value->c_str());
    sndfile.set_string(file_, SF_STR_SOFTWARE, "ruxplay with zogme.rux");
}

std::string AudioFileWriter::outputName() const {
    return stream_ ? std::string("standard output") : path_;
}

bool AudioFileWriter::openStream(std::string* error) {
    // A reader that goes away must show up as a failed write, not kill the program before it
    // can clean up.
    std::signal(SIGPIPE, SIG_IGN);
    stream_ = true;
    headerAt_ = -1;
    // headerAt_ stays -1 where the header cannot be corrected later: on a pipe or terminal, and on
    // a file opened for appending, where Linux puts even a pwrite at the end. The offset need not
    // be 0, since something may have been written to the same file before.
    const int flags = fcntl(STDOUT_FILENO, F_GETFL);
    struct stat st {};
    if (flags >= 0 && (flags & O_APPEND) == 0 && fstat(STDOUT_FILENO, &st) == 0 &&
        S_ISREG(st.st_mode))
        headerAt_ = lseek(STDOUT_FILENO, 0, SEEK_CUR);
    // libFLAC writes a stream it cannot rewind: STREAMINFO then leaves the length unknown.
    if (format_ == AudioFormat::Flac)
        return loadSndfile(error) && openSndfile(STDOUT_FILENO, false, error);
    // Raw PCM has no header, so nothing goes out until the first samples.
    if (format_ != AudioFormat::Wav)
        return true;
    const std::string header = wavStreamHeader(rate_, declared_, tags_);
    return writeStream(header.data(), header.size(), error);
}

bool AudioFileWriter::writeStream(const void* data, size_t size, std::string* error) {
    if (writeAll(STDOUT_FILENO, data, size))
        return true;
    // EPIPE arrives as an error because openStream ignores SIGPIPE. A reader that has gone is told
    // to the caller by an exception, not by a message, and abort runs first so that the writer is
    // already reset.
    if (errno == EPIPE) {
        abort();
        throw ReaderGone{};
    }
    *error = std::string("cannot write to standard output: ") + std::strerror(errno);
    // Comes after the message is built, since the clean-up may change errno.
    abort();
    return false;
}

// The header said what the plan would give; a song that ends early gives less. When standard
// output is a file, the sizes are put right.
bool AudioFileWriter::finishStream(std::string* error) {
    stream_ = false;
    // Nothing to correct for FLAC or raw, for an output that cannot be rewritten, or when the plan
    // was met exactly.
    if (format_ != AudioFormat::Wav || headerAt_ < 0 || written_ == declared_)
        return true;
    // The same rate and tags give a header of the same length, so both size fields fall where the
    // first one had them.
    const std::string header = wavStreamHeader(rate_, written_, tags_);
    const off_t at = static_cast<off_t>(headerAt_);
    // Offsets count from where the header began: with headerAt_ 100 and a 44-byte header, the
    // sizes are at 104 and 140. pwrite leaves the file position at the end of the audio, for
    // whatever writes there next.
    if (pwrite(STDOUT_FILENO, header.data() + kRiffSizeAt, 4, at + kRiffSizeAt) != 4 ||
        pwrite(STDOUT_FILENO, header.data() + header.size() - 4, 4,
               at + static_cast<off_t>(header.size()) - 4) != 4) {
        *error = std::string("cannot write to standard output: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// samples holds frames * 2 interleaved values, one for each channel in turn.
bool AudioFileWriter::write(const int16_t* samples, size_t frames, std::string* error) {
    // WAV and raw on standard output have no libsndfile handle; FLAC there has one and goes on
    // below.
    if (stream_ && file_ == nullptr) {
        // Little-endian whatever the machine.
        std::string bytes(frames * kFrameBytes, '\0');
        for (size_t i = 0; i < frames * 2; ++i) {
            // The unsigned value makes the shift well defined: -2 is 0xFFFE and goes out as FE FF.
            const auto v = static_cast<uint16_t>(samples[i]);
            bytes[2 * i] = static_cast<char>(v & 0xFF);
            bytes[2 * i + 1] = static_cast<char>(v >> 8);
        }
        if (!writeStream(bytes.data(), bytes.size(), error))
            return false;
        // finishStream compares this with declared_ to see whether the header is still right.
        written_ += frames;
        return true;
    }
    if (file_ == nullptr)
        return false;
    // Cleared so that an EPIPE left by some earlier call is not taken for this write's result.
    errno = 0;
    const sf_count_t n = sndfile.writef_short(file_, samples, static_cast<sf_count_t>(frames));
    // The encoder may hold data back, so a failed write can show in the sink even when the frame
    // count is right.
    if (n != static_cast<sf_count_t>(frames) || out_.sink().error != 0) {
        if (stream_ && errno == EPIPE) {
            abort();
            throw ReaderGone{};
        }
        *error = out_.sink().error != 0
                     ? writeError()
                     : "cannot write " + outputName() + ": " + sndfile.strerror(file_);
        return false;
    }
    return true;
}

namespace {

// unique_ptr does not call its deleter for null, so the flac table is used only where a chain was
// made, after loadFlac.
struct ChainFree {
    void operator()(FLAC__Metadata_Chain* c) const { flac.chain_delete(c); }
};
struct IteratorFree {
    void operator()(FLAC__Metadata_Iterator* i) const { flac.iterator_delete(i); }
};
using Chain = std::unique_ptr<FLAC__Metadata_Chain, ChainFree>;

// Appends comments to the chain's Vorbis comment block, made when there is none, and puts the
// padding last so that they may take its room.
bool appendComments(FLAC__Metadata_Chain* chain,
                    const std::vector<std::pair<std::string, std::string>>& comments) {
    std::unique_ptr<FLAC__Metadata_Iterator, IteratorFree> it(flac.iterator_new());
    if (!it)
        return false;
    flac.iterator_init(it.get(), chain);
    FLAC__StreamMetadata* block = nullptr;
    // The iterator starts on the first block, so that block is looked at before moving on. When no
    // comment block is found, it rests on the last block, and the new one goes after that.
    do {
        if (flac.iterator_get_block_type(it.get()) == FLAC__METADATA_TYPE_VORBIS_COMMENT)
            block = flac.iterator_get_block(it.get());
    } while (block == nullptr && flac.iterator_next(it.get()));
    if (block == nullptr) {
        block = flac.object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
        if (block == nullptr || !flac.iterator_insert_block_after(it.get(), block)) {
            // The chain owns a block only once it is inserted; until then it has to be freed here.
            if (block != nullptr)
                flac.object_delete(block);
            return false;
        }
    }
    // The library allocates each entry, and the false tells it to hand that memory to the block
    // without a copy.
    for (const auto& [name, value] : comments) {
        FLAC__StreamMetadata_VorbisComment_Entry entry;
        if (!flac.object_vorbiscomment_entry_from_name_value_pair(&entry, name.c_str(),
                                                                  value.c_str()) ||
            !flac.object_vorbiscomment_append_comment(block, entry, false))
            return false;
    }
    flac.chain_sort_padding(chain);
    return true;
}

// Room at the end of the chain's metadata, so that a later edit is made in place.
bool addPadding(FLAC__Metadata_Chain* chain, unsigned bytes) {
    std::unique_ptr<FLAC__Metadata_Iterator, IteratorFree> it(flac.iterator_new());
    FLAC__StreamMetadata* padding = flac.object_new(FLAC__METADATA_TYPE_PADDING);
    if (!it || padding == nullptr) {
        if (padding != nullptr)
            flac.object_delete(padding);
        return false;
    }
    // The length counts the padding alone, without the block's 4-byte header.
    padding->length = bytes;
    flac.iterator_init(it.get(), chain);
    // Runs to the last block, so that the padding is inserted at the very end.
    while (flac.iterator_next(it.get())) {
    }
    if (!flac.iterator_insert_block_after(it.get(), padding)) {
        flac.object_delete(padding);
        return false;
    }
    return true;
}

// ReplayGain's album gain and peak, and more, with room to spare.
constexpr unsigned kFlacRoom = 1024;

} // namespace

bool addFlacComments(const std::string& path,
                     const std::vector<std::pair<std::string, std::string>>& comments,
                     std::string* error) {
    if (comments.empty())
        return true;
    if (!loadFlac(error))
        return false;
    Chain chain(flac.chain_new());
    // The true lets existing padding absorb the new comments, so a file that has enough of it is
    // not rewritten. The false lets the file's times and other attributes change.
    if (!chain || !flac.chain_read(chain.get(), path.c_str()) ||
        !appendComments(chain.get(), comments) || !flac.chain_write(chain.get(), true, false)) {
        *error = "cannot add the tags to " + path;
        return false;
    }
    return true;
}

namespace {

// ID3v2 sizes keep the top bit of each byte clear, with seven bits a byte, highest first: 257
// becomes 00 00 02 01. Four bytes hold values below 2^28.
void putSyncsafe(std::string& out, uint32_t value) {
    for (int shift = 21; shift >= 0; shift -= 7)
        out += static_cast<char>((value >> shift) & 0x7F);
}

} // namespace

bool setWavId3Tags(const std::string& path,
                   const std::vector<std::pair<std::string, std::string>>& tags,
                   std::string* error) {
    *error = "cannot add the tags to " + path;
    // The message is already in error, so the failing returns below need not set it; success
    // clears it at the end.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Closes the descriptor on every way out of the function.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    char head[12];
    struct stat st {};
    if (pread(fd, head, sizeof head, 0) != 12 || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "WAVE", 4) != 0 || fstat(fd, &st) != 0)
        return false;
    // The chunks in turn, to find where the file's own end is: before an ID3 chunk put there.
    auto end = static_cast<off_t>(st.st_size);
    // The first chunk follows the 12 bytes of "RIFF", size and "WAVE".
    for (off_t at = 12; at + 8 <= static_cast<off_t>(st.st_size);) {
        uint8_t chunk[8];
        if (pread(fd, chunk, 8, at) != 8)
            return false;
        const uint32_t size = zogme::le32(chunk + 4);
        // Odd chunks have a padding byte that their size leaves out: a size of 5 moves on by 8 + 6
        // = 14 bytes.
        const off_t next = at + 8 + static_cast<off_t>(size + (size & 1));
        // Only an ID3 chunk that reaches the end of the file is replaced, so a second call does
        // not add another. The old tags go with it, so tags must hold the full set each time.
        if (std::memcmp(chunk, "id3 ", 4) == 0 && next >= static_cast<off_t>(st.st_size)) {
            end = at;
            break;
        }
        at = next;
    }
    std::string frames;
    for (const auto& [name, value] : tags) {
        std::string body(1, '\3'); // UTF-8
        body += name;
        body += '\0';
        body += value;
        frames += "TXXX";
        // Counts the body without the frame's 10-byte header: name "A" and value "b" make 1 + 1 +
        // 1 + 1 = 4. The two zero bytes after it are the frame's flags.
        putSyncsafe(frames, static_cast<uint32_t>(body.size()));
        frames += std::string(2, '\0');
        frames += body;
    }
    std::string chunk = "id3 ";
    std::string tag = "ID3";
    // Version 2.4.0 and no flags. The explicit length is needed because the text would otherwise
    // end at its first zero byte.
    tag += std::string("\4\0\0", 3);
    // The tag's own 10-byte header is not part of this size.
    putSyncsafe(tag, static_cast<uint32_t>(frames.size()));
    tag += frames;
    putLe(chunk, static_cast<uint32_t>(tag.size()), 4);
    chunk += tag;
    if (tag.size() % 2 != 0)
        chunk += '\0';
    std::string riff;
    // Includes the new chunk with its padding byte: an end of 444 and a chunk of 60 bytes give
    // 496.
    putLe(riff, static_cast<uint32_t>(end - 8 + static_cast<off_t>(chunk.size())), 4);
    // The old chunk is cut off first, as the new one may be shorter and would leave some of it
    // behind.
    if (ftruncate(fd, end) != 0 ||
        pwrite(fd, chunk.data(), chunk.size(), end) != static_cast<ssize_t>(chunk.size()) ||
        pwrite(fd, riff.data(), 4, 4) != 4)
        return false;
    error->clear();
    return true;
}

// Runs once libsndfile has closed the file, so that the metadata read here is final.
bool AudioFileWriter::addFlacOnlyTags(std::string* error) {
    std::vector<std::pair<std::string, std::string>> comments;
    const std::pair<const char*, const std::string*> extra[] = {
        {"SYSTEM", &tags_.system}, {"DUMPER", &tags_.dumper}, {"TRACKTOTAL", &tags_.trackTotal}};
    for (const auto& [name, value] : extra)
        if (!value->empty())
            comments.emplace_back(name, *value);
    comments.insert(comments.end(), comments_.begin(), comments_.end());
    if (comments.empty())
        return true;
    if (!loadFlac(error))
        return false;
    // The file has no name yet: it is read and written through its descriptor.
    const FLAC__IOCallbacks io = sinkForFlac();
    // An earlier read may have left the end mark set, and libFLAC would take that for the end of
    // the file.
    out_.sink().end = false;
    Chain chain(flac.chain_new());
    // The encoder left the position elsewhere, and libFLAC reads from the current one.
    if (!chain || lseek(out_.sink().fd, 0, SEEK_SET) != 0 ||
        !flac.chain_read_with_callbacks(chain.get(), &out_.sink(), io) ||
        !appendComments(chain.get(), comments)) {
        *error = "cannot add the tags to " + path_;
        return false;
    }
    // libsndfile leaves no room for them: the file is then written again, into a new one,
    // with room kept for the album's tags added once every song of it is written.
    bool written;
    // libFLAC has a separate write call for each case and refuses the wrong one, so the answer
    // decides which is used. When the comments fit, the file is changed in place.
    if (!flac.chain_check_if_tempfile_needed(chain.get(), true)) {
        written = flac.chain_write_with_callbacks(chain.get(), true, &out_.sink(), io);
    } else {
        if (!addPadding(chain.get(), kFlacRoom)) {
            *error = "cannot add the tags to " + path_;
            return false;
        }
        OutputFile fresh;
        if (!fresh.create(path_, error))
            return false;
        // Reads the audio from out_ and writes the whole file to fresh, leaving out_ as it was
        // until the new one is complete.
        written = flac.chain_write_with_callbacks_and_tempfile(chain.get(), true, &out_.sink(), io,
                                                               &fresh.sink(), io) &&
                  fresh.sink().error == 0;
        // fresh goes away at the end of this block, so its error is copied to where the test below
        // and writeError look.
        if (fresh.sink().error != 0)
            out_.sink().error = fresh.sink().error;
        // The new file takes the old one's place.
        if (written)
            out_ = std::move(fresh);
    }
    if (!written || out_.sink().error != 0) {
        *error = out_.sink().error != 0 ? writeError() : "cannot add the tags to " + path_;
        return false;
    }
    return true;
}

// Call between open and commit. The comments become Vorbis comments in FLAC and an ID3 chunk in
// WAV; for standard output and special files they are not written.
void AudioFileWriter::addComments(
    const std::vector<std::pair<std::string, std::string>>& comments) {
    comments_.insert(comments_.end(), comments.begin(), comments.end());
}

bool AudioFileWriter::commit(std::string* error) {
    // WAV and raw on standard output have no encoder to close, just sizes that may need
    // correcting.
    if (stream_ && file_ == nullptr)
        return finishStream(error);
    if (file_ == nullptr)
        return false;
    errno = 0;
    // The encoder may write its last frames and the final header here, so a full disk or a lost
    // reader can first show up at this point.
    const int rc = sndfile.close(file_);
    // Cleared even when the close failed, so that abort does not close the handle a second time.
    file_ = nullptr;
    if (rc != 0) {
        if (stream_ && errno == EPIPE) {
            abort();
            throw ReaderGone{};
        }
        *error = "cannot write " + outputName() + ": " + sndfile.error_number(rc);
        abort();
        return false;
    }
    if (stream_) {
        stream_ = false;
        return true;
    }
    // A special file was written in place and has no tags to add or name to take.
    if (direct_)
        return true;
    // Catches a write that failed during the close without showing in rc.
    if (out_.sink().error != 0) {
        *error = writeError();
        abort();
        return false;
    }
    // WAV's INFO list has no field for the system, the dumper or the track total; FLAC comments
    // take any name.
    if (format_ == AudioFormat::Flac && !addFlacOnlyTags(error)) {
        abort();
        return false;
    }
    // Its ID3 chunk is written through a second opening of the unnamed file.
    if (format_ == AudioFormat::Wav && !comments_.empty() &&
        !setWavId3Tags("/proc/self/fd/" + std::to_string(out_.sink().fd), comments_, error)) {
        *error = "cannot add the tags to " + path_;
        abort();
        return false;
    }
    // Comes last, so the name appears only when the audio and all its tags are in the file.
    if (!out_.publish(replace_, error)) {
        abort();
        return false;
    }
    return true;
}

} // namespace ruxplay
