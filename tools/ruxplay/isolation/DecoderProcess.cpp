#include "isolation/DecoderProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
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

#include "content/FileKind.h"
#include "content/Sniff.h"
#include "isolation/ChildUpkeep.h"
#include "isolation/DecoderServer.h"
#include "isolation/Wire.h"
#include "system/FdIo.h"
#include "system/Signals.h"
#include "text/Text.h"

namespace ruxplay {

using namespace isolation;

namespace {

// The child's time per block that blockFrames aims at: long enough that a block's two
// messages, sleep and wake-up are a small share of it, short enough that a new child's first
// blocks map few pages (the sizes tried are in docs/performance.md).
constexpr double kBlockNanoseconds = 2e6;
constexpr uint32_t kMinBlockFrames = 65536;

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

std::mutex gForkLock;
std::atomic<ForkHook> gForkHook{nullptr};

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
        if (waitpid(pid_, nullptr, WNOHANG) == 0)
            leaveToReap(pid_);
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
