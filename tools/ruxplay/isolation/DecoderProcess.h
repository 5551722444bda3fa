// A decoder in a process of its own. libgme 0.6.3 kills its process on some files (programs
// that run away, assertions), so every file is decoded in a child forked from the program with
// the plug-in already loaded; PCM and song information come back over a socket. When the
// child dies, the caller gets a DecoderDied naming the song and the signal or libgme's last
// words, and the program goes on.
//
// The operations are those a player loop needs: open, select, describe, render and seek.
// Every select starts the song on a freshly opened decoder, so each song sounds as libgme
// plays it from a fresh start whatever was played before.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plugin/PluginHost.h"
#include "system/FdIo.h"

namespace ruxplay {

// The decoder process died; what() is one line: file, song, and the signal or assertion.
class DecoderDied : public Error {
public:
    using Error::Error;
};

// The decoder answered nothing for DecoderProcess::kSilenceLimit (stopped, or emulating far
// slower than real time) and was killed; what() names the file, the song and the wait. The
// file's other songs would fare no better.
class DecoderStalled : public DecoderDied {
public:
    using DecoderDied::DecoderDied;
};

// Called with true just before a decoder process is forked and with false just after. The
// sound device's thread is held still meanwhile, so that no child starts with one of that
// thread's locks taken for ever (the allocator's, under AddressSanitizer). Null: none.
using ForkHook = void (*)(bool before);
void setForkHook(ForkHook hook);

class DecoderProcess {
public:
    // How long the decoder may answer nothing before it is killed. Its blocks are sized to
    // about 2 ms of its work, and the first, unmeasured one (64 Ki frames, 1.5 s of sound at
    // 44100 Hz) takes under 0.1 s on the costliest real content measured; a wait a hundred times
    // that is no loaded machine or sanitizer build, but a decoder that is stopped, hung, or
    // emulating at under a sixth of real time (and so useless to play from).
    static constexpr int kSilenceLimitSeconds = 10;
    // Frames one render request may ask for. The PCM does not go through the socket: the
    // child renders into blocks of memory shared with the program (4 MiB each at most, their
    // pages made only as far as they are used).
    static constexpr uint32_t kMaxFrames = 1048576;
    // Render requests that may be outstanding, so the child works on the next block while
    // the program writes this one.
    static constexpr uint32_t kPipeline = 2;

    // Starts the child. Throws Error when no process can be made.
    explicit DecoderProcess(const PluginHost& host);
    ~DecoderProcess();
    DecoderProcess(const DecoderProcess&) = delete;
    DecoderProcess& operator=(const DecoderProcess&) = delete;

    // Reads path and opens it with the plug-in; returns the song count the decoder reports.
    // Throws Error when the file cannot be read or the plug-in refuses it. endless hands the
    // plug-in the content with its song lengths hidden (withoutSongLengths).
    uint32_t open(const std::string& path, uint32_t rate, bool endless = false);
    // open in two halves, so that the program can work while the decoder opens the file.
    void beginOpen(const std::string& path, uint32_t rate, bool endless = false);
    uint32_t finishOpen();
    // Starts song on a fresh decoder and returns its information.
    SongInfo select(uint32_t song);
    // Songs first to first + count - 1, their tags and times without starting them: the tags
    // from the plug-in, the times as libgme reports them before a start (rate unknown, 0).
    // nullopt for a song whose times cannot be read that way; select is the way then.
    std::vector<std::optional<SongInfo>> describe(uint32_t first, uint32_t count);
    // Up to frames (any number) of the started song, copied; fewer only once it has ended.
    uint32_t render(int16_t* samples, uint32_t frames);
    // Asks for the next block of up to kMaxFrames; at most kPipeline may be outstanding.
    void requestRender(uint32_t frames);
    // The block size to ask for: about 2 ms of the child's work, from what the last block
    // took, so that the messages and wake-ups per block stay a small share on the cheapest
    // content while costly content keeps small blocks (and little shared memory).
    uint32_t blockFrames() const { return blockFrames_; }
    // The oldest block asked for: its frames (0 once the song has ended) in shared memory,
    // which the caller may change in place. Valid until kPipeline further requests.
    int16_t* receiveRender(uint32_t* frames);
    // The position reached, in frames.
    uint64_t seek(uint64_t frame);

    pid_t pid() const { return pid_; }

private:
    struct Reply;
    Reply call(uint32_t op, uint64_t value, const std::string& text);
    void send(uint32_t op, uint64_t value, const std::string& text);
    Reply receive();
    // receive for an answer that comes quickly: waited for awake first.
    Reply receiveAnswer();
    void drain();
    // Waits for the next reply; kills the child and throws DecoderStalled past the limit.
    void awaitReply();
    [[noreturn]] void died();

    pid_t pid_ = -1;
    int socket_ = -1;
    BufferedReader in_{-1};     // the replies on socket_
    int errors_ = -1;           // the child's stderr, kept in memory
    int pcm_ = -1;              // the memory of the blocks below
    int16_t* blocks_ = nullptr; // kPipeline + 1 blocks of kMaxFrames, mapped on the first render
    std::string path_;
    uint32_t song_ = 0;    // the song being worked on, for the report of a death
    uint32_t pending_ = 0; // render requests not yet received
    uint32_t nextBlock_ = 0;
    uint32_t blockFrames_ = 65536;
};

// Waits for the decoders that were killed and not yet collected: before the process ends, so
// that none is left to whoever adopts its children (a subreaper sees them otherwise).
void collectDecoders();

// What the content is, told from inside any gzip or tar wrapper.
struct ContentKind {
    std::string type;      // "NSF", "VGM (gzip)", "SPC (tar.gz)", "unknown"
    std::string extension; // of the type inside (".nsf"), or of the name when unknown
};
ContentKind contentKind(const std::string& path);

// One file opened in its own decoder process. No song is started until select.
struct OpenedFile {
    std::string path;
    ContentKind kind;
    std::unique_ptr<DecoderProcess> decoder;
    uint32_t songs = 0;         // the songs the program offers
    uint32_t reportedSongs = 0; // what the decoder said
    // Checks the number, then starts the song on a fresh decoder.
    SongInfo select(uint32_t song);
};

// Throws Error ("x.nsf: not a regular file (a FIFO)") for a FIFO, a device, a socket or a
// folder, before anything opens it.
void requireRegularFile(const std::string& path);

// Any file named is tried, if it is a regular file: the plug-in's own checks decide. A multi-song
// type offers every song the decoder reports, whatever the outer name. rate 0 lets the plug-in
// choose.
OpenedFile openFile(const PluginHost& host, const ModuleView& view, const std::string& path,
                    uint32_t rate, bool endless = false);

} // namespace ruxplay
