/*
 * Renders a queue of files in parallel worker processes and reports on them as one run. runBatch
 * settles the queue, the output places, the shared counter and the replace guard first, because
 * the workers get them by being forked from the program. Each worker then draws file indices until
 * none are left, and the program polls the pipes, rebuilds each FileResult from the bytes and
 * hands it to the tally. The tally's totals give the summary and the exit status once every pipe
 * has closed and the workers have been waited for.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <thread>

#include "audio/ReplaceGuard.h"
#include "commands/CommandSupport.h"
#include "commands/Render.h"
#include "queue/OutputNames.h"
#include "queue/Playlist.h"
#include "system/FdIo.h"
#include "text/Progress.h"
#include "text/Text.h"

namespace ruxplay {

namespace fs = std::filesystem;

// The count is tested first, so inputs[0] exists in the tests after it. --jobs makes even a single
// file a batch.
bool isBatch(const RenderOptions& options) {
    if (options.inputs.size() != 1 || options.jobsGiven || isPlaylistPath(options.inputs[0]))
        return true;
    // With an error code a path that cannot be looked up gives false instead of throwing, so it
    // does not count as a batch.
    std::error_code ec;
    return fs::is_directory(options.inputs[0], ec);
}

namespace {

// A batch runs in worker processes, not threads: each worker forks decoder processes of its
// own, and a fork is only safe while the process has one thread. The workers take the files
// in turn through a counter in shared memory and send each file's result to the program over
// a pipe; the program prints them, draws the progress bar and adds up the summary.
class ResultPipe {
public:
    // Writes one result as the length of its body, a newline and the body. Lists go as a count
    // followed by their items. take reads the fields in this same order without names, so a field
    // added here must be added there at the same place.
    static void send(int fd, const FileResult& r) {
        std::string out;
        put(out, r.path);
        put(out, std::to_string(r.songs));
        put(out, std::to_string(r.audio));
        put(out, r.lines);
        put(out, std::to_string(r.failures.size()));
        for (const std::string& f : r.failures)
            put(out, f);
        put(out, std::to_string(r.notes.size()));
        for (const std::string& n : r.notes)
            put(out, n);
        put(out, std::to_string(r.leftOut.size()));
        for (const auto& [why, songs] : r.leftOut) {
            put(out, why);
            put(out, std::to_string(songs));
        }
        // The length covers the body only: a body of "3:abc" is sent as "5", a newline and
        // "3:abc".
        const std::string size = std::to_string(out.size()) + "\n";
        const std::string message = size + out;
        writeAll(fd, message.data(), message.size());
    }

    // Takes what has arrived; true with r set once a whole result is there.
    bool take(FileResult& r) {
        // Until the whole message is there the buffer is left as it is, and the next call starts
        // over from its beginning. For a body of 5 with its one-digit length that means 1 + 1 + 5
        // = 7 bytes.
        const size_t nl = buffer_.find('\n');
        if (nl == std::string::npos)
            return false;
        const size_t size = std::stoul(buffer_.substr(0, nl));
        if (buffer_.size() < nl + 1 + size)
            return false;
        size_t at = nl + 1;
        // The caller passes the same r again and again, and the lists below are appended to, so
        // what the last result left must go first.
        r = FileResult();
        r.path = get(at);
        r.songs = static_cast<uint32_t>(std::stoul(get(at)));
        r.audio = std::stoll(get(at));
        r.lines = get(at);
        // The count is read once, when the loop starts; each round then takes one item, which
        // moves at forward.
        for (size_t n = std::stoul(get(at)); n > 0; --n)
            r.failures.push_back(get(at));
        for (size_t n = std::stoul(get(at)); n > 0; --n)
            r.notes.push_back(get(at));
        for (size_t n = std::stoul(get(at)); n > 0; --n) {
            const std::string why = get(at);
            r.leftOut[why] += static_cast<uint32_t>(std::stoul(get(at)));
        }
        // Only this message goes; bytes of the next one may already stand behind it.
        buffer_.erase(0, nl + 1 + size);
        return true;
    }
    std::string& buffer() { return buffer_; }

private:
    // The length before each field lets it hold colons and newlines: "a:b" becomes "3:a:b".
    static void put(std::string& out, const std::string& field) {
        out += std::to_string(field.size()) + ":" + field;
    }
    // Reads the field that starts at at and moves at behind it: on "3:abc2:de" from 0 it returns
    // "abc" and leaves at on 5. It relies on take having checked that the message is complete.
    std::string get(size_t& at) const {
        const size_t colon = buffer_.find(':', at);
        const size_t size = std::stoul(buffer_.substr(at, colon - at));
        std::string field = buffer_.substr(colon + 1, size);
        at = colon + 1 + size;
        return field;
    }
    std::string buffer_;
};

} // namespace

std::string summaryLine(size_t rendered, size_t files, uint32_t songs, Ticks audio,
                        const std::map<std::string, uint32_t>& leftOut, size_t empty,
                        size_t failures) {
    std::string line = "rendered " + std::to_string(rendered) + " of " + std::to_string(files) +
                       " files: " + songsText(songs) + ", " + formatTime(audio) + " of audio";
    uint32_t out = 0;
    std::string why;
    // Adds up the songs for the total and lists the reasons in the map's sorted order: 2 for
    // "clicks" and 7 for "silent" give 9 songs left out (2 clicks, 7 silent).
    for (const auto& [reason, n] : leftOut) {
        out += n;
        why += (why.empty() ? "" : ", ") + std::to_string(n) + " " + reason;
    }
    if (out > 0)
        line += ", " + songsText(out) + " left out (" + why + ")";
    if (empty > 0)
        line += ", " + std::to_string(empty) + (empty == 1 ? " file" : " files") +
                " with nothing written";
    return line + ", " + std::to_string(failures) + (failures == 1 ? " failure" : " failures") +
           "\n";
}

namespace {

// The queue of a batch, after what stops it before anything is rendered.
Queue batchQueue(const PluginHost& host, const ModuleView& view, const RenderOptions& options) {
    // Problems found while building the queue are printed here only if it came out empty, since no
    // tally is made then. Otherwise they travel with the queue and BatchTally prints them.
    Queue queue = buildQueue(options.inputs, view.extensions, !options.noPlaylist);
    if (options.output.empty())
        throw Error("name the folder to write into with -o");
    if (formatOfPath(options.output))
        throw Error(options.output + ": with several files, -o names a folder; choose the "
                                     "format with --format");
    if (const std::string off = switchedOffLine(queue, host); !off.empty())
        std::cerr << "ruxplay: " << off << "\n";
    // Nothing found is no success: say why rather than "rendered 0 of 0 files".
    if (queue.entries.empty()) {
        for (const std::string& p : queue.problems)
            std::cerr << "ruxplay: " << p << "\n";
        throw Error("nothing to render: " + emptyQueueReason(queue));
    }
    return queue;
}

std::vector<OutputPlace> batchPlaces(const std::vector<QueueEntry>& files,
                                     const RenderOptions& options) {
    // kinds runs parallel to options.inputs, index for index. The folder test comes first, so a
    // folder named like a playlist counts as a folder.
    std::vector<InputKind> kinds;
    for (const std::string& input : options.inputs) {
        std::error_code ec;
        kinds.push_back(fs::is_directory(input, ec) ? InputKind::Folder
                        : isPlaylistPath(input)     ? InputKind::Playlist
                                                    : InputKind::File);
    }
    return placeOutputs(files, options.inputs, kinds, options.choice.allSongs);
}

// The output file of each song of entry, in the folder its place names, made when needed.
OutputName batchOutputName(const QueueEntry& entry, const OutputPlace& place, const fs::path& dir,
                           const RenderOptions& options, AudioFormat format) {
    const fs::path base = dir / place.folder;
    // A playlist's track without a title is named after its file.
    const std::string stem = place.name.empty() ? stemOf(entry.path) : place.name;
    // entry and options are held by reference and must outlive the returned function; the folder,
    // stem and format are copies. Folders are made only when a name is asked for.
    return [&entry, &options, base, stem, format](const OpenedFile&, const SongInfo& info) {
        std::error_code ec;
        // A playlist's songs are its tracks, numbered in its order.
        if (entry.song && entry.position > 0) {
            // The width follows the playlist's length with a minimum of two digits: 9 tracks are
            // numbered with 2 digits, 120 with 3.
            const int digits = std::max<int>(2, int(std::to_string(entry.playlistLength).size()));
            fs::create_directories(base, ec);
            return (base / songFileName(entry.position, digits, info.tag("title"), stem, format))
                .string();
        }
        // Each file's songs get a folder of their own, named by stem, while the song names inside
        // fall back on the file's own stem.
        if (options.choice.allSongs) {
            const int digits = std::max<int>(2, int(std::to_string(info.trackTotal).size()));
            fs::create_directories(base / stem, ec);
            return (base / stem /
                    songFileName(info.track, digits, info.tag("title"), stemOf(entry.path), format))
                .string();
        }
        fs::create_directories(base, ec);
        // The number keeps several chosen songs of one file apart: song 3 of "boss" is named
        // "boss-3" plus the extension.
        const std::string suffix =
            options.choice.songGiven ? "-" + std::to_string(info.number) : "";
        return (base / (stem + suffix + formatExtension(format))).string();
    };
}

// The index of the next file, in memory the workers share.
class SharedCounter {
public:
    // Has to be built before the fork, as the workers reach the counter through the mapping they
    // inherit. Ordinary memory would become a separate copy in each process, and each worker would
    // render every file.
    SharedCounter() {
        shared_ = mmap(nullptr, sizeof(std::atomic<size_t>), PROT_READ | PROT_WRITE,
                       MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared_ == MAP_FAILED)
            throw Error(std::string("cannot share the list of files: ") + std::strerror(errno));
        next_ = new (shared_) std::atomic<size_t>(0);
    }
    ~SharedCounter() { munmap(shared_, sizeof(std::atomic<size_t>)); }
    // A copy would unmap the same memory a second time.
    SharedCounter(const SharedCounter&) = delete;
    SharedCounter& operator=(const SharedCounter&) = delete;
    // The atomic step hands each index to one worker only. It goes on counting past the last file,
    // so the caller must compare the index with the number of files.
    size_t take() { return (*next_)++; }

private:
    void* shared_ = nullptr;
    std::atomic<size_t>* next_ = nullptr;
};

// fd is the program's read end and goes back to -1 once the pipe has closed; pid stays, as the
// process must still be waited for. Each worker has its own ResultPipe because the bytes of two
// workers must not mix within a message.
struct Worker {
    pid_t pid = -1;
    int fd = -1;
    ResultPipe pipe;
};

// Forks the workers, each running work on the write end of its pipe; fewer when the system
// gives no more.
template <class Work> void startWorkers(std::vector<Worker>& workers, const Work& work) {
    // Taken before the fork: in the child, getpid would give the child's own id.
    const pid_t program = getpid();
    for (Worker& w : workers) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            break;
        w.pid = fork();
        if (w.pid == 0) {
            // Stopped as by a SIGTERM when the program ends without stopping it (a SIGKILL):
            // the file being written goes, and its decoder with it.
            endWithParent(program, SIGTERM);
            ::close(fds[0]);
            // The child also inherits the program's read ends for the workers started earlier.
            // While it held one, that worker's writes would not fail even after the program had
            // gone.
            for (const Worker& other : workers)
                if (other.fd >= 0)
                    ::close(other.fd);
            // An exception must not leave this block: it would unwind into the callers' frames
            // copied from the program, and a second program would carry on from there.
            try {
                work(fds[1]);
            } catch (...) {
            }
            collectDecoders();
            // _exit runs no destructors or exit handlers and flushes no streams; those copied from
            // the program are the program's to finish.
            _exit(0);
        }
        ::close(fds[1]);
        // The write end is closed in the program first, since its own copy would keep the pipe
        // from ever reporting its end. If the fork failed, the read end goes too, and the workers
        // already started share all the files.
        if (w.pid < 0) {
            ::close(fds[0]);
            break;
        }
        w.fd = fds[0];
    }
}

// The results as they come in: printed at once, added up for the summary.
class BatchTally {
public:
    // The queue's problems are failures from the start, so a batch with one ends in an error
    // status even if every file renders.
    BatchTally(size_t files, std::vector<std::string> problems)
        : files_(files), failures_(std::move(problems)) {
        for (const std::string& p : failures_)
            std::cerr << "ruxplay: " << p << "\n";
    }

    void add(const FileResult& r) {
        ++finished_;
        songs_ += r.songs;
        audio_ += r.audio;
        // A file falls into one group: failed if it has a failure, even with songs written, else
        // empty if it wrote none, else rendered. finish relies on this when it subtracts.
        if (!r.failures.empty())
            ++failedFiles_;
        else if (r.songs == 0)
            empty_.push_back(r.path);
        for (const auto& [why, n] : r.leftOut)
            leftOut_[why] += n;
        // The progress bar is finished before the result's lines are printed and drawn again after
        // them, with the new totals.
        progress_.finish();
        std::cout << r.lines << std::flush;
        for (const std::string& f : r.failures) {
            std::cerr << "ruxplay: " << f << "\n";
            failures_.push_back(f);
        }
        for (const std::string& note : r.notes)
            std::cerr << "ruxplay: " << note << "\n";
        progress_.draw(finished_, files_,
                       std::to_string(finished_) + "/" + std::to_string(files_) + " files, " +
                           formatClock(audio_) + " of audio");
    }

    // Prints the summary; the exit status.
    int finish() {
        // A stop is reported without a summary. It is tested before the count of missing files,
        // which would otherwise blame a lost worker for files the stop left out.
        progress_.finish();
        if (interrupted()) {
            std::cerr << "ruxplay: interrupted after " << finished_ << " of " << files_
                      << " files; the files being written were not kept\n";
            return stopStatus();
        }
        // Results that never came show only as a gap in the count: 8 of 10 adds one failure line
        // for 2 files. No worker having started shows the same way.
        if (finished_ < files_)
            failures_.push_back(std::to_string(files_ - finished_) +
                                " files were not rendered: a render worker was lost");
        // With 10 files finished, 1 failed and 2 empty, 7 count as rendered. The failures are
        // counted as messages, not files, so one file can add several.
        std::cout << summaryLine(finished_ - failedFiles_ - empty_.size(), files_, songs_, audio_,
                                 leftOut_, empty_.size(), failures_.size());
        for (const std::string& f : failures_)
            std::cout << "  failed: " << f << "\n";
        for (const std::string& path : empty_)
            std::cout << "  nothing written: " << path << "\n";
        if (!empty_.empty())
            return kExitError;
        return failures_.empty() ? kExitOk : kExitError;
    }

private:
    size_t files_;
    size_t finished_ = 0;
    uint32_t songs_ = 0;
    Ticks audio_ = 0;
    std::vector<std::string> failures_;
    size_t failedFiles_ = 0;
    std::vector<std::string> empty_; // files that wrote nothing, without a failure
    std::map<std::string, uint32_t> leftOut_;
    ProgressBar progress_{""};
};

// Reads the workers' results until every pipe has closed; passes a stop on to them.
void collectResults(std::vector<Worker>& workers, BatchTally& tally) {
    bool forwarded = false;
    for (;;) {
        // Built anew each round, so closed pipes drop out, and the loop ends when none is left.
        std::vector<pollfd> polled;
        for (const Worker& w : workers)
            if (w.fd >= 0)
                polled.push_back(pollfd{w.fd, POLLIN, 0});
        if (polled.empty())
            break;
        // A stop asked of the program alone (kill, hang-up) is passed on to the workers.
        if (interrupted() && !forwarded) {
            for (const Worker& w : workers)
                if (w.pid > 0)
                    kill(w.pid, stopSignal());
            // The signal is sent once, but reading goes on until the pipes close, so results
            // already sent are still counted.
            forwarded = true;
        }
        // The timeout of 200 ms brings the loop back to the stop test even when no worker sends
        // anything. A timeout and a poll cut short by a signal both just start the next round.
        if (poll(polled.data(), polled.size(), 200) <= 0)
            continue;
        for (Worker& w : workers) {
            if (w.fd < 0)
                continue;
            // Matched by descriptor, since polled leaves out closed pipes and its indices differ
            // from those of workers.
            const auto it = std::find_if(polled.begin(), polled.end(),
                                         [&w](const pollfd& p) { return p.fd == w.fd; });
            if (it == polled.end() || it->revents == 0)
                continue;
            char buffer[65536];
            const ssize_t n = ::read(w.fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            // 0 means the write end is closed, as when the worker has ended; a read error is
            // treated the same way. Bytes of an unfinished result stay unused, and its file counts
            // as not rendered.
            if (n <= 0) {
                ::close(w.fd);
                w.fd = -1;
                continue;
            }
            w.pipe.buffer().append(buffer, static_cast<size_t>(n));
            // One read may bring part of a result or several at once, so results are taken until
            // no whole one is left.
            for (FileResult r; w.pipe.take(r);)
                tally.add(r);
        }
    }
    // Waits for each worker that was started, again if a signal cuts the wait short, so no ended
    // process is left uncollected.
    for (const Worker& w : workers)
        if (w.pid > 0)
            while (waitpid(w.pid, nullptr, 0) < 0 && errno == EINTR) {
            }
}

} // namespace

int runBatch(const PluginHost& host, const RenderOptions& options) {
    const ModuleView view = host.moduleInfo();
    const Queue queue = batchQueue(host, view, options);
    const std::vector<QueueEntry>& files = queue.entries;
    const fs::path dir(options.output);
    const AudioFormat format = options.format.value_or(AudioFormat::Wav);
    std::vector<std::string> inputs;
    for (const QueueEntry& e : files)
        inputs.push_back(e.path);

    // hardware_concurrency may return 0, which the max turns into one worker. There are no more
    // workers than files: 8 cores and 3 files give 3.
    unsigned jobs = options.jobs != 0 ? options.jobs : std::thread::hardware_concurrency();
    jobs = std::max(1u, std::min<unsigned>(jobs, static_cast<unsigned>(files.size())));
    SharedCounter next;
    // Writing to a pipe nobody reads then fails with an error instead of killing the process. Set
    // before the fork, it holds in the workers too.
    std::signal(SIGPIPE, SIG_IGN);
    // Text still buffered at the fork would be copied into each worker.
    std::cout << std::flush;
    // Placed once for the whole queue, index for index with files, so all workers agree on the
    // names.
    const std::vector<OutputPlace> places = batchPlaces(files, options);

    auto work = [&](int fd) {
        // An index past the end or a stop ends the worker. A file interrupted midway sends no
        // result.
        for (size_t i = next.take(); i < files.size() && !interrupted(); i = next.take()) {
            const OutputName name = batchOutputName(files[i], places[i], dir, options, format);
            try {
                ResultPipe::send(fd,
                                 renderFile(host, view, files[i], options, name, inputs, false));
            } catch (const Interrupted&) {
                return;
            }
        }
    };

    std::unique_ptr<ReplaceGuard> guard;
    if (options.overwrite) {
        std::string why;
        guard = ReplaceGuard::create(&why);
        if (!guard)
            throw Error(why);
    }
    // Set before the workers start, so they inherit it, and cleared after they have ended, before
    // guard is destroyed, so that no pointer to it is left behind.
    OutputFile::guardWith(guard.get());
    std::vector<Worker> workers(jobs);
    startWorkers(workers, work);
    BatchTally tally(files.size(), queue.problems);
    collectResults(workers, tally);
    OutputFile::guardWith(nullptr);
    return tally.finish();
}

} // namespace ruxplay
