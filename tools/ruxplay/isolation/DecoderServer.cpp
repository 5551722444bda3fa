#include "isolation/DecoderServer.h"

#include <fcntl.h>
#include <gme/gme.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "HostFiles.h"
#include "HostObjects.h"
#include "content/EndlessContent.h"
#include "content/Sniff.h"
#include "decoder/ZoGmeOpening.h"
#include "decoder/ZoRefusal.h"
#include "formats/ZoGzipMagic.h"
#include "isolation/ChildUpkeep.h"
#include "isolation/TrackTimes.h"
#include "isolation/Wire.h"
#include "settings/ZoGmeSettings.h"
#include "system/FdIo.h"
#include "system/Signals.h"

namespace ruxplay::isolation {

namespace {

// Elapsed, not CPU, time: the CPU-time clocks take a system call, the monotonic one does not,
// and a block preempted by other work only comes out smaller.
int64_t nowNanoseconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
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
        case kOpen:
            return openFile(head, text, reply, payload);
        case kSelect:
            return select(head, reply, payload);
        case kDescribe:
            return describe(head, reply, payload);
        case kRender:
            return render(head, reply, payload);
        case kSeek:
            return seek(head, reply);
        default:
            return;
        }
    }

    void openFile(const RequestHead& head, const std::string& text, ReplyHead& reply,
                  std::string& payload) {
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
    }

    void select(const RequestHead& head, ReplyHead& reply, std::string& payload) {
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
        payload =
            encodeSong(info->sampleRate,
                       SongTimes{info->duration, info->loopLength, info->fadeLength}, *sink.get());
    }

    void describe(const RequestHead& head, ReplyHead& reply, std::string& payload) {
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
    }

    void render(const RequestHead& head, ReplyHead& reply, std::string& payload) {
        // value: the frames in its low half, the shared block in its high half.
        const auto want = std::min(static_cast<uint32_t>(head.value), DecoderProcess::kMaxFrames);
        const auto block = static_cast<uint32_t>(head.value >> 32) % kBlocks;
        if (blocks_ == nullptr && (blocks_ = mapBlocks(pcmFd_)) == nullptr) {
            payload = std::string("cannot map the shared sound blocks: ") + std::strerror(errno);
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
    }

    void seek(const RequestHead& head, ReplyHead& reply) {
        if (!decoder_)
            return;
        reply.ok = 1;
        reply.value = static_cast<uint64_t>(decoder_->Seek(head.value, 0));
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

} // namespace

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

} // namespace ruxplay::isolation
