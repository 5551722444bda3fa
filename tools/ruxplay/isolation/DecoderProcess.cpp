#include "isolation/DecoderProcess.h"

#include <fcntl.h>
#include <gme/gme.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

#include "HostFiles.h"
#include "HostObjects.h"
#include "WideText.h"
#include "content/EndlessContent.h"
#include "content/FileKind.h"
#include "content/Sniff.h"
#include "decoder/GmeHandles.h"
#include "decoder/ZoGmeOpening.h"
#include "decoder/ZoRefusal.h"
#include "decoder/ZoTaggedTimes.h"
#include "formats/ZoGzipMagic.h"
#include "gzfile/ZoContentLimit.h"
#include "settings/ZoGmeSettings.h"
#include "system/FdIo.h"
#include "system/Signals.h"
#include "text/Text.h"

namespace ruxplay {

namespace {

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
// The child's time per block that blockFrames aims at: two messages, a sleep and a wake-up
// per block cost about 15 to 30 us of CPU on the virtual machines measured. Longer blocks
// (4 ms, up to 2 Mi frames) gained about 1 % on the cheapest content but cost every file's
// start about 8 ms more: a new child maps every page of its blocks again.
constexpr double kBlockNanoseconds = 2e6;
constexpr uint32_t kMinBlockFrames = 65536;

// The PCM blocks are mapped by each side when it first renders: a command that only reads
// song information never pays for them.
int16_t* mapBlocks(int fd) {
    void* blocks = mmap(nullptr, kSharedBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return blocks == MAP_FAILED ? nullptr : static_cast<int16_t*>(blocks);
}

// How long a request for song information is waited for awake before sleeping. On a virtual
// machine a CPU that went idle takes longer to wake (0.3 to 0.7 ms measured) than most such
// requests take to answer.
constexpr std::chrono::microseconds kAwakeWait{2000};

// Waits until fd can be read or the time is up, yielding the CPU to anything else that wants
// it (the decoder may be waiting for this very CPU) without letting it go idle.
void awaitReadable(int fd, std::chrono::microseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 0) == 0 && std::chrono::steady_clock::now() < until)
        sched_yield();
}

void putU32(std::string& out, uint32_t v) {
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}
void putI64(std::string& out, int64_t v) {
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}
// Elapsed, not CPU, time: the CPU-time clocks take a system call, the monotonic one does not,
// and a block preempted by other work only comes out smaller.
int64_t nowNanoseconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

void putText(std::string& out, const std::string& text) {
    putU32(out, static_cast<uint32_t>(text.size()));
    out += text;
}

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
                       const ruxhost::RecordingTagSink& sink) {
    std::string out;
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
        std::string name = in.text();
        info.tags.emplace_back(std::move(name), in.text());
    }
    return info;
}

// Why the plug-in refused file at the rate asked: its own open steps (ZoGmeOpening, linked in)
// replayed at the rate its decoder settles on from the same settings. As safe as the plug-in's
// own open: libgme sees the content only once the checks have passed it.
std::string refusalReason(const PluginHost& host, rux::IRuxFile* file, uint32_t asked) {
    rux::RuxMediaInfo request{};
    request.size = sizeof request;
    request.sampleRate = asked;
    const uint32_t rate =
        zogme::resolveSampleRate(&request, zogme::ZoGmeSettings::read(host.store()).sampleRate);
    zogme::ZoGmeOpening opening;
    if (opening.open(file, rate))
        return "a failure that did not repeat"; // the decoder's own allocation, say
    if (opening.refusal() == zogme::ZoRefusal::LibgmeRefused)
        return std::string("libgme: ") + opening.libgmeError();
    return zogme::refusalText(opening.refusal());
}

// Song times read from libgme without starting a song, with the file's tagged times, as the
// plug-in gives them when it starts one (an info-only emulator: no sound is set up).
class TrackTimes {
public:
    bool load(ruxhost::MemoryFile* file) {
        const uint8_t* data = nullptr;
        uint64_t size = 0;
        if (file == nullptr || file->GetBuffer(&data, &size) == 0)
            return false;
        const auto unwrapped = unwrapGzip(data, static_cast<size_t>(size));
        if (!unwrapped && (size > zogme::kMaxContentSize || zogme::isGzipMagic(data, size)))
            return false; // the plug-in refuses it too
        if (unwrapped) {
            data = unwrapped->data();
            size = unwrapped->size();
        }
        // libgme 0.6.5 takes any gzip for a VGZ and inflates it without a bound; gzip left
        // after the unwrapping is refused, as the plug-in refuses it.
        if (zogme::isGzipMagic(data, size))
            return false;
        emu_ = zogme::gmeOpen(data, static_cast<long>(size), gme_info_only);
        if (emu_)
            tagged_.read(gme_type(emu_.get()), data, static_cast<size_t>(size));
        return emu_ != nullptr;
    }

    std::optional<SongTimes> times(uint32_t song) const {
        if (!emu_ || song == 0 || static_cast<int>(song) > gme_track_count(emu_.get()))
            return std::nullopt;
        const int track = static_cast<int>(song) - 1;
        const zogme::GmeInfo t = zogme::gmeTrackInfo(emu_.get(), track);
        if (!t)
            return std::nullopt;
        const zogme::ZoSongTimes ms = tagged_.songTimes(*t, track);
        static_assert(kTicksPerMs == zogme::kTimeUnitsPerMs, "ticks are the host's time units");
        return SongTimes{zogme::timeUnitsOf(ms.duration), zogme::timeUnitsOf(ms.loop),
                         zogme::timeUnitsOf(ms.fade)};
    }

private:
    zogme::GmeEmu emu_;
    zogme::ZoTaggedTimes tagged_;
};

// The file with its song lengths hidden, unwrapped when it is gzip; file itself when it has
// none.
ruxhost::RuxPtr<ruxhost::MemoryFile> endlessFile(ruxhost::RuxPtr<ruxhost::MemoryFile> file) {
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    if (file->GetBuffer(&data, &size) == 0)
        return file;
    const auto unwrapped = unwrapGzip(data, static_cast<size_t>(size));
    if (unwrapped) {
        data = unwrapped->data();
        size = unwrapped->size();
    }
    auto endless = withoutSongLengths(data, static_cast<size_t>(size));
    if (!endless)
        return file;
    return ruxhost::MemoryFile::create(std::move(*endless));
}

// The child's side: one file, one decoder at a time, until the program closes the socket.
class Server {
public:
    Server(const PluginHost& host, int fd, int pcmFd)
        : host_(host), fd_(fd), in_(fd), pcmFd_(pcmFd) {}

    void run() {
        RequestHead head{};
        std::string text;
        while (in_.readAll(&head, sizeof head)) {
            text.assign(head.size, '\0');
            if (!in_.readAll(text.data(), text.size()))
                return;
            ReplyHead reply{};
            std::string payload;
            handle(head, text, reply, payload);
            reply.size = static_cast<uint32_t>(payload.size());
            std::string message(reinterpret_cast<const char*>(&reply), sizeof reply);
            message += payload;
            if (!writeAll(fd_, message.data(), message.size()))
                return;
        }
    }

private:
    // The song count, 0 when the plug-in refuses the file.
    uint32_t openDecoder() {
        rux::RuxMediaInfo request{};
        request.size = sizeof request;
        request.sampleRate = rate_;
        decoder_.reset();
        const uint32_t songs = host_.module()->Open(&request, file_.get(), nullptr, decoder_.put());
        started_ = false;
        return decoder_ ? songs : 0;
    }

    void handle(const RequestHead& head, const std::string& text, ReplyHead& reply,
                std::string& payload) {
        switch (head.op) {
        case kOpen: {
            // value: the rate in its low half, endless in its high half.
            std::string why;
            file_ = ruxhost::openDiskFile(text, &why);
            rate_ = static_cast<uint32_t>(head.value);
            if (!file_) {
                payload = "cannot read: " + why;
                return;
            }
            if ((head.value >> 32) != 0)
                file_ = endlessFile(std::move(file_));
            const uint32_t songs = openDecoder();
            if (songs == 0) {
                reply.value = kRefused;
                payload = refusalReason(host_, file_.get(), rate_);
                return;
            }
            reply.ok = 1;
            reply.value = songs;
            return;
        }
        case kSelect: {
            // libgme does not reset every chip when a song starts: a fresh decoder does.
            if (!decoder_ || (started_ && openDecoder() == 0))
                return;
            started_ = true;
            auto sink = ruxhost::RecordingTagSink::create();
            rux::RuxMediaInfo* info = nullptr;
            const auto song = static_cast<uint32_t>(head.value);
            if (decoder_->Select(song, &info, sink.get(), 0) == 0 || info == nullptr)
                return;
            if (info->channels != 2 || info->bitsPerSample != 16 || info->sampleRate == 0) {
                payload = "the plug-in gives an output format the program cannot play";
                return;
            }
            reply.ok = 1;
            payload = encodeSong(info->sampleRate,
                                 SongTimes{info->duration, info->loopLength, info->fadeLength},
                                 *sink.get());
            return;
        }
        case kDescribe: {
            // value: the first song in its low half, the number of songs in its high half.
            if (!decoder_)
                return;
            if (!timesLoaded_)
                timesReadable_ = times_.load(file_.get());
            timesLoaded_ = true;
            const auto from = static_cast<uint32_t>(head.value);
            const auto count = static_cast<uint32_t>(head.value >> 32);
            for (uint32_t song = from; song - from < count; ++song) {
                const auto times = timesReadable_ ? times_.times(song) : std::nullopt;
                // A select without a record reports the tags and starts nothing.
                auto sink = ruxhost::RecordingTagSink::create();
                const bool ok = times && decoder_->Select(song, nullptr, sink.get(), 0) == song;
                putU32(payload, ok ? 1 : 0);
                if (ok)
                    putText(payload, encodeSong(0, *times, *sink.get()));
            }
            reply.ok = 1;
            return;
        }
        case kRender: {
            // value: the frames in its low half, the shared block in its high half.
            const auto want =
                std::min(static_cast<uint32_t>(head.value), DecoderProcess::kMaxFrames);
            const auto block = static_cast<uint32_t>(head.value >> 32) % kBlocks;
            if (blocks_ == nullptr && (blocks_ = mapBlocks(pcmFd_)) == nullptr) {
                payload =
                    std::string("cannot map the shared sound blocks: ") + std::strerror(errno);
                return;
            }
            int16_t* pcm = blocks_ + size_t{block} * DecoderProcess::kMaxFrames * 2;
            populate(block, want);
            const int64_t began = nowNanoseconds();
            uint32_t done = 0;
            while (decoder_ && done < want) {
                const uint32_t ask = std::min(kPluginFrames, want - done);
                const uint32_t got = std::min(decoder_->Render(pcm + size_t{done} * 2, ask), ask);
                done += got;
                if (got == 0)
                    break;
            }
            reply.ok = 1;
            reply.value = done;
            putI64(payload, nowNanoseconds() - began);
            return;
        }
        case kSeek:
            if (!decoder_)
                return;
            reply.ok = 1;
            reply.value = static_cast<uint64_t>(decoder_->Seek(head.value, 0));
            return;
        default:
            return;
        }
    }

    const PluginHost& host_;
    int fd_;
    BufferedReader in_;
    ruxhost::RuxPtr<ruxhost::MemoryFile> file_;
    ruxhost::RuxPtr<rux::IRuxDecoder> decoder_;
    uint32_t rate_ = 0;
    bool started_ = false;
    // A block's pages are made in one call the first time it is used that far, rather than
    // one fault at a time (several thousand faults for the largest blocks).
    void populate(uint32_t block, uint32_t frames) {
        const size_t bytes = size_t{frames} * 4;
        if (bytes <= populated_[block])
            return;
#ifdef MADV_POPULATE_WRITE
        char* base = reinterpret_cast<char*>(blocks_) + size_t{block} * kBlockBytes;
        madvise(base + populated_[block], bytes - populated_[block], MADV_POPULATE_WRITE);
#endif
        populated_[block] = bytes;
    }

    int pcmFd_;
    int16_t* blocks_ = nullptr;
    size_t populated_[kBlocks] = {};
    TrackTimes times_;
    bool timesLoaded_ = false;
    bool timesReadable_ = false;
};

[[noreturn]] void childMain(const PluginHost& host, pid_t parent, int fd, int errors, int pcm) {
    // Nothing is written by a decoder, so it may end at once with its parent.
    endWithParent(parent, SIGKILL);
    // A Ctrl-C or hang-up reaches the whole process group: the program decides, and the
    // child ends when its socket closes.
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGPIPE, SIG_IGN);
    // Out of the way first, so that no dup2 below closes another of the three.
    fd = fcntl(fd, F_DUPFD, 10);
    errors = fcntl(errors, F_DUPFD, 10);
    pcm = fcntl(pcm, F_DUPFD, 10);
    if (fd < 0 || errors < 0 || pcm < 0 || dup2(fd, 3) < 0 || dup2(pcm, 4) < 0 ||
        dup2(errors, STDERR_FILENO) < 0)
        _exit(70);
    // Other decoders' sockets must not stay open here, or their children never see the end.
    close_range(5, ~0U, 0);
    try {
        Server(host, 3, 4).run();
    } catch (...) {
        const char message[] = "ruxplay: the decoder ran out of memory\n";
        [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, message, sizeof message - 1);
        _exit(70);
    }
    _exit(0);
}

std::mutex gForkLock;
std::atomic<ForkHook> gForkHook{nullptr};

// Decoders killed but not yet reaped: the program does not wait while the kernel takes a
// killed child down, and collects it later.
std::mutex gReapLock;
std::vector<pid_t> gUnreaped;

// The PCM memory of the last decoder, kept for the next: on the virtual machines measured a
// page's first use costs about 1 ms per MiB, more than a short song of the cheapest content
// takes to render. A killed decoder writes nothing more once kill returns bar a few
// instructions, long before a new decoder is forked, opened and asked for sound.
struct SharedBlocks {
    int fd = -1;
    int16_t* blocks = nullptr; // mapped here, or nullptr when no decoder rendered yet
    pid_t owner = -1;          // a process forked from the owner (a render job) has its own
};
std::mutex gSpareLock;
SharedBlocks gSpare;

SharedBlocks takeSpare() {
    const std::lock_guard<std::mutex> lock(gSpareLock);
    if (gSpare.owner != getpid())
        return SharedBlocks{}; // inherited: the parent and its other jobs may still use it
    return std::exchange(gSpare, SharedBlocks{});
}

void release(const SharedBlocks& blocks) {
    if (blocks.blocks != nullptr)
        munmap(blocks.blocks, kSharedBytes);
    if (blocks.fd >= 0)
        ::close(blocks.fd);
}

void keepSpare(SharedBlocks blocks) {
    blocks.owner = getpid();
    {
        const std::lock_guard<std::mutex> lock(gSpareLock);
        if (gSpare.owner != blocks.owner)
            std::swap(gSpare, blocks); // this process's copies of an inherited one go
        else if (gSpare.fd < 0)
            return void(gSpare = blocks);
    }
    release(blocks);
}

void reapFinished(int options) {
    const std::lock_guard<std::mutex> lock(gReapLock);
    gUnreaped.erase(std::remove_if(gUnreaped.begin(), gUnreaped.end(),
                                   [options](pid_t pid) {
                                       pid_t got;
                                       while ((got = waitpid(pid, nullptr, options)) < 0 &&
                                              errno == EINTR) {
                                       }
                                       return got != 0;
                                   }),
                    gUnreaped.end());
}

std::string lastLine(int fd) {
    std::string text;
    char buffer[4096];
    off_t at = 0;
    for (;;) {
        const ssize_t n = pread(fd, buffer, sizeof buffer, at);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
        at += n;
    }
    // The last line that says something: a sanitizer's framing lines ("==123==ABORTING")
    // come after its summary.
    std::string line;
    std::istringstream in(text);
    for (std::string next; std::getline(in, next);) {
        while (!next.empty() && (next.back() == '\r' || next.back() == ' '))
            next.pop_back();
        if (!next.empty() && next.rfind("==", 0) != 0)
            line = next;
    }
    text = line;
    // The C library's assertion line begins with the program's name.
    if (text.rfind("ruxplay: ", 0) == 0)
        text.erase(0, 9);
    return text;
}

} // namespace

struct DecoderProcess::Reply {
    ReplyHead head{};
    std::string payload;
};

void collectDecoders() {
    reapFinished(0);
}

void setForkHook(ForkHook hook) {
    gForkHook.store(hook);
}

DecoderProcess::DecoderProcess(const PluginHost& host) {
    reapFinished(WNOHANG);
    auto fail = [this](int* fds) {
        const std::string why = std::strerror(errno);
        for (int fd : {fds[0], fds[1], errors_})
            if (fd >= 0)
                ::close(fd);
        if (pcm_ >= 0)
            keepSpare({pcm_, blocks_, -1});
        throw Error("cannot start a decoder process: " + why);
    };
    int fds[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        fail(fds);
    errors_ = memfd_create("ruxplay-decoder-stderr", MFD_CLOEXEC);
    if (errors_ < 0)
        fail(fds);
    const SharedBlocks spare = takeSpare();
    pcm_ = spare.fd >= 0 ? spare.fd : memfd_create("ruxplay-decoder-pcm", MFD_CLOEXEC);
    blocks_ = spare.blocks;
    if (pcm_ < 0)
        fail(fds);
    // Writing a request to a dead child must come back as an error, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    const pid_t parent = getpid();
    {
        const std::lock_guard<std::mutex> lock(gForkLock);
        const ForkHook hook = gForkHook.load();
        if (hook)
            hook(true);
        pid_ = fork();
        if (hook && pid_ != 0)
            hook(false);
    }
    if (pid_ == 0)
        childMain(host, parent, fds[1], errors_, pcm_);
    if (pid_ < 0)
        fail(fds);
    ::close(fds[1]);
    socket_ = fds[0];
    in_ = BufferedReader(socket_);
}

DecoderProcess::~DecoderProcess() {
    if (socket_ >= 0)
        ::close(socket_);
    if (pid_ > 0) {
        // The child holds nothing worth waiting for, and it may be stuck in a song.
        kill(pid_, SIGKILL);
        if (waitpid(pid_, nullptr, WNOHANG) == 0) {
            const std::lock_guard<std::mutex> lock(gReapLock);
            gUnreaped.push_back(pid_);
        }
    }
    if (errors_ >= 0)
        ::close(errors_);
    if (pcm_ >= 0)
        keepSpare({pcm_, blocks_, -1});
}

void DecoderProcess::died() {
    int status = 0;
    pid_t got;
    while ((got = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    const std::string words = lastLine(errors_);
    pid_ = -1;
    std::string what;
    if (got > 0 && WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        const char* abbrev = sigabbrev_np(sig);
        what = std::string("the decoder was killed by ") +
               (abbrev != nullptr ? std::string("SIG") + abbrev : "signal " + std::to_string(sig));
        if (!words.empty())
            what += ": " + words;
        else if (const char* text = strsignal(sig))
            what += std::string(" (") + text + ")";
    } else if (got > 0 && WIFEXITED(status)) {
        what = "the decoder stopped with status " + std::to_string(WEXITSTATUS(status));
        if (!words.empty())
            what += ": " + words;
    } else {
        what = "the decoder was lost";
    }
    const std::string where = song_ == 0 ? "while opening" : "song " + std::to_string(song_);
    throw DecoderDied(path_ + ": " + where + ": " + what);
}

void DecoderProcess::send(uint32_t op, uint64_t value, const std::string& text) {
    if (pid_ <= 0)
        throw DecoderDied(path_ + ": the decoder is gone");
    RequestHead head{op, static_cast<uint32_t>(text.size()), value};
    std::string message(reinterpret_cast<const char*>(&head), sizeof head);
    message += text;
    if (!writeAll(socket_, message.data(), message.size()))
        died();
}

void DecoderProcess::awaitReply() {
    if (in_.buffered())
        return;
    // Waited for in slices, and a slice counts no longer than it was meant to last: when the
    // program itself was stopped (Ctrl-Z stops the decoder with it), the time it stood still
    // is no silence of the decoder's.
    constexpr auto kSlice = std::chrono::milliseconds(200);
    const auto limit = std::chrono::seconds(kSilenceLimitSeconds);
    std::chrono::steady_clock::duration silent{};
    pollfd p{socket_, POLLIN, 0};
    while (silent < limit) {
        const auto before = std::chrono::steady_clock::now();
        const int ready = poll(&p, 1, static_cast<int>(kSlice.count()));
        if (ready > 0)
            return;
        if (ready < 0 && errno == EINTR) {
            if (interrupted())
                throw Interrupted{"interrupted"};
            continue;
        }
        if (ready < 0)
            return; // the read says what is wrong
        silent += std::min<std::chrono::steady_clock::duration>(
            std::chrono::steady_clock::now() - before, kSlice + kSlice / 4);
    }
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    const std::string where = song_ == 0 ? "while opening" : "song " + std::to_string(song_);
    throw DecoderStalled(path_ + ": " + where + ": the decoder delivered nothing for " +
                         std::to_string(kSilenceLimitSeconds) +
                         " s (stopped, or emulating far slower than real time); killed it");
}

DecoderProcess::Reply DecoderProcess::receive() {
    awaitReply();
    Reply reply;
    if (!in_.readAll(&reply.head, sizeof reply.head))
        died();
    reply.payload.resize(reply.head.size);
    if (!in_.readAll(reply.payload.data(), reply.payload.size()))
        died();
    return reply;
}

// Render replies still on their way are dropped before anything else is asked.
void DecoderProcess::drain() {
    while (pending_ > 0) {
        uint32_t frames = 0;
        receiveRender(&frames);
    }
}

DecoderProcess::Reply DecoderProcess::call(uint32_t op, uint64_t value, const std::string& text) {
    drain();
    send(op, value, text);
    return receiveAnswer();
}

DecoderProcess::Reply DecoderProcess::receiveAnswer() {
    if (!in_.buffered())
        awaitReadable(socket_, kAwakeWait);
    return receive();
}

uint32_t DecoderProcess::open(const std::string& path, uint32_t rate, bool endless) {
    beginOpen(path, rate, endless);
    return finishOpen();
}

void DecoderProcess::beginOpen(const std::string& path, uint32_t rate, bool endless) {
    path_ = path;
    song_ = 0;
    drain();
    send(kOpen, rate | uint64_t{endless} << 32, path);
}

uint32_t DecoderProcess::finishOpen() {
    const Reply reply = receiveAnswer();
    if (reply.head.ok == 0 && reply.head.value == kRefused)
        throw RefusedFile(path_, reply.payload);
    if (reply.head.ok == 0)
        throw Error(path_ + ": " + reply.payload);
    return static_cast<uint32_t>(reply.head.value);
}

SongInfo DecoderProcess::select(uint32_t song) {
    song_ = song;
    const Reply reply = call(kSelect, song, "");
    if (reply.head.ok == 0)
        throw Error(path_ + ": song " + std::to_string(song) + " cannot be started" +
                    (reply.payload.empty() ? std::string() : ": " + reply.payload));
    return decodeSong(song, reply.payload);
}

std::vector<std::optional<SongInfo>> DecoderProcess::describe(uint32_t first, uint32_t count) {
    song_ = first;
    const Reply reply = call(kDescribe, first | uint64_t{count} << 32, "");
    std::vector<std::optional<SongInfo>> songs(count);
    Cursor in(reply.payload);
    for (uint32_t i = 0; i < count && reply.head.ok != 0; ++i)
        if (in.get<uint32_t>() != 0)
            songs[i] = decodeSong(first + i, in.text());
    return songs;
}

void DecoderProcess::requestRender(uint32_t frames) {
    if (pending_ >= kPipeline)
        throw Error(path_ + ": too many render requests at once");
    if (blocks_ == nullptr) {
        if (ftruncate(pcm_, static_cast<off_t>(kSharedBytes)) != 0 ||
            (blocks_ = mapBlocks(pcm_)) == nullptr)
            throw Error(path_ +
                        ": cannot share sound with the decoder process: " + std::strerror(errno));
    }
    send(kRender, std::min(frames, kMaxFrames) | uint64_t{nextBlock_} << 32, "");
    nextBlock_ = (nextBlock_ + 1) % kBlocks;
    ++pending_;
}

int16_t* DecoderProcess::receiveRender(uint32_t* frames) {
    const Reply reply = receive();
    const uint32_t block = (nextBlock_ + kBlocks - pending_) % kBlocks;
    --pending_;
    if (reply.head.ok == 0)
        throw Error(path_ + ": " + reply.payload);
    *frames = static_cast<uint32_t>(std::min<uint64_t>(reply.head.value, kMaxFrames));
    // The next blocks are sized to what the child took for this one.
    const int64_t spent = Cursor(reply.payload).get<int64_t>();
    if (*frames >= kPluginFrames && spent > 0) {
        const double next = static_cast<double>(*frames) * kBlockNanoseconds / spent;
        blockFrames_ =
            static_cast<uint32_t>(std::clamp(next, double{kMinBlockFrames}, double{kMaxFrames}));
        blockFrames_ -= blockFrames_ % kPluginFrames;
    }
    return blocks_ + size_t{block} * kMaxFrames * 2;
}

uint32_t DecoderProcess::render(int16_t* samples, uint32_t frames) {
    drain();
    uint32_t done = 0;
    while (done < frames) {
        requestRender(frames - done);
        uint32_t got = 0;
        const int16_t* pcm = receiveRender(&got);
        std::copy(pcm, pcm + size_t{got} * 2, samples + size_t{done} * 2);
        done += got;
        if (got == 0)
            break;
    }
    return done;
}

uint64_t DecoderProcess::seek(uint64_t frame) {
    const Reply reply = call(kSeek, frame, "");
    return reply.head.value;
}

ContentKind contentKind(const std::string& path) {
    ContentKind kind;
    kind.type = sniffType(path);
    const std::string inner = kind.type.substr(0, kind.type.find(' '));
    if (inner != "unknown") {
        kind.extension = "." + lowerAscii(inner);
        return kind;
    }
    // Not recognised here: the plug-in may still take it; go by the name without a gzip end.
    std::string name = path;
    for (const char* wrapper : {".gz", ".tgz"})
        if (extensionOf(name) == wrapper)
            name.erase(name.size() - std::string(wrapper).size());
    if (extensionOf(name) == ".tar")
        name.erase(name.size() - 4);
    kind.extension = extensionOf(name);
    return kind;
}

void requireRegularFile(const std::string& path) {
    if (const std::string why = notRegularFile(path); !why.empty())
        throw Error(path + ": " + why);
}

OpenedFile openFile(const PluginHost& host, const ModuleView& view, const std::string& path,
                    uint32_t rate, bool endless) {
    requireRegularFile(path);
    OpenedFile opened;
    opened.path = path;
    opened.decoder = std::make_unique<DecoderProcess>(host);
    // The program reads the type while the decoder opens the file.
    opened.decoder->beginOpen(path, rate, endless);
    opened.kind = contentKind(path);
    opened.reportedSongs = opened.decoder->finishOpen();
    const auto& multi = view.multiSongExtensions;
    opened.songs = std::find(multi.begin(), multi.end(), opened.kind.extension) != multi.end()
                       ? opened.reportedSongs
                       : 1;
    return opened;
}

SongInfo OpenedFile::select(uint32_t song) {
    if (song < 1 || song > songs)
        throw Error(path + ": song " + std::to_string(song) + " is out of range (the file has " +
                    (songs == 1 ? std::string("1 song") : std::to_string(songs) + " songs") + ")");
    return decoder->select(song);
}

} // namespace ruxplay
