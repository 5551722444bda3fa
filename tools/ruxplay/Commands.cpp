/*
 * Carries out the info, render, play and demo commands on top of a plug-in host that opens each
 * file with a decoder. A command opens a file, selects a song and turns its times and the user's
 * options into a plan; rendering and playing then pull 16-bit frames from the decoder, fade them
 * and pass them to a file writer or a sound device. A batch forks workers that send one result per
 * file through pipes to the parent, which does the printing. A stop shows up either as a thrown
 * Interrupted or through interrupted(), so the render, play and demo commands install the stop
 * handlers before opening a file.
 */
#include "Commands.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>

#include "AudioOutput.h"
#include "FdIo.h"
#include "SettingValue.h"
#include "Signals.h"
#include "Text.h"
#include "WideText.h"

namespace ruxplay {

namespace fs = std::filesystem;

namespace {

// Thrown by playSong before it has decoded anything. It is a type of its own so that runPlay can
// suggest rendering and runDemo can write a file instead, while other errors pass them by.
struct NoAudioDevice {
    std::string why;
};

// Asks about stderr because the progress and status lines go there, even when stdout is
// redirected. A width of 20 or less, or no terminal at all, counts as 80, so callers can subtract
// 1 and still have a usable width.
int terminalWidth() {
    winsize ws{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 20)
        return ws.ws_col;
    return 80;
}

std::string stemOf(const std::string& path) {
    std::string name = fs::path(path).filename().string();
    // x.nsf.gz and x.tar.gz lose both ends.
    for (int pass = 0; pass < 2; ++pass) {
        // The second pass runs only after a ".gz" came off: x.nsf.gz becomes x.nsf, then x, while
        // x.nsf stops after one pass.
        const std::string ext = extensionOf(name);
        // A name that is nothing but its extension is kept, so cutting never leaves an empty stem.
        if (ext.empty() || name.size() == ext.size())
            break;
        name.erase(name.size() - ext.size());
        if (ext != ".gz")
            break;
    }
    return name;
}

// Puts the plan into words for info. The total comes from plan.end(); the parts in brackets
// explain how it was reached under the rule that planPlay chose.
std::string describePlan(const PlayPlan& plan, const SongTimes& times, const PlayOptions& o) {
    const std::string fade = formatTime(plan.fadeLength) + " fade";
    switch (plan.rule) {
    case PlayRule::Looping:
        // The intro is what the duration holds beyond one loop: 90 s with a loop of 60 s gives 30
        // s. The clamp keeps a loop longer than the duration from showing as a negative intro.
        return formatTime(plan.end()) + " (intro " +
               formatTime(std::max<Ticks>(0, times.duration - times.loop)) + " + " +
               std::to_string(o.loops) + " x loop " + formatTime(times.loop) + ", then a " + fade +
               ")";
    case PlayRule::Once:
        // Here the fade belongs to the file and the decoder performs it, which is why the text
        // calls it the file's fade.
        if (plan.decoderFades)
            return formatTime(plan.end()) + " (to its end: " + formatTime(plan.fadeStart) +
                   ", then the file's " + fade + ")";
        return formatTime(plan.end()) + " (to its end, no fade)";
    case PlayRule::Unknown:
        return formatTime(plan.end()) + " (length unknown: " + formatTime(plan.fadeStart) +
               ", then a " + fade + ")";
    case PlayRule::Fixed:
        return formatTime(plan.end()) + " (as asked" +
               (plan.fadeLength > 0 ? ", ending in a " + fade : std::string()) + ")";
    case PlayRule::Endless:
        return "until stopped";
    }
    return "";
}

// A negative time stands for none and becomes null. Others are rounded to the nearest millisecond
// by adding half of one before the division, so 1.5 ms gives 2.
std::string jsonMs(Ticks ticks) {
    return ticks < 0 ? "null" : std::to_string((ticks + kTicksPerMs / 2) / kTicksPerMs);
}

// The two sides use different names: author becomes artist and game becomes album. The track is
// the song's number, not a tag.
AudioTags tagsFor(const SongInfo& info) {
    AudioTags tags;
    tags.title = info.tag("title");
    tags.artist = info.tag("author");
    tags.album = info.tag("game");
    tags.copyright = info.tag("copyright");
    tags.comment = info.tag("comment");
    tags.track = std::to_string(info.number);
    tags.system = info.tag("system");
    tags.dumper = info.tag("dumper");
    return tags;
}

// One line on stderr that is redrawn in place, and only when stderr is a terminal. Call finish()
// before printing anything else, or the text lands on the bar; the destructor does it when an
// exception leaves the scope.
class ProgressBar {
public:
    explicit ProgressBar(std::string label, bool enabled = true)
        : label_(std::move(label)), enabled_(enabled && isatty(STDERR_FILENO) != 0) {}
    ~ProgressBar() { finish(); }

    // done and total are frames here and are shown as clock times: 44100 of 88200 frames at 44100
    // Hz is one second of two, at 50%.
    void update(uint64_t done, uint64_t total, uint32_t rate) {
        if (!enabled_ || total == 0)
            return;
        draw(done, total,
             formatClock(framesToTicks(done, rate)) + " / " +
                 formatClock(framesToTicks(total, rate)) + "  " + label_);
    }
    void draw(uint64_t done, uint64_t total, const std::string& text) {
        if (!enabled_ || total == 0)
            return;
        // Rounded down, so 100% appears only when done reaches total. done must not exceed total,
        // since the count of dashes below would turn negative.
        const int percent = static_cast<int>(done * 100 / total);
        // Callers may update after every block; the terminal is written to only when the whole
        // percentage changes.
        if (percent == shown_)
            return;
        shown_ = percent;
        constexpr int kWidth = 30;
        // 50% fills 15 of the 30 cells and 99% fills 29, so the bar is full only at 100%.
        const int filled = percent * kWidth / 100;
        std::string bar(static_cast<size_t>(filled), '#');
        bar.append(static_cast<size_t>(kWidth - filled), '-');
        std::string line = "[" + bar + "] " + std::to_string(percent) + "%  " + text;
        // One column is left free so the line cannot wrap. "\r" goes back only to the start of the
        // current row, and a wrapped bar would leave its upper row behind.
        const auto width = static_cast<size_t>(terminalWidth() - 1);
        if (line.size() > width)
            line.resize(width);
        std::fprintf(stderr, "\r%s\033[K", line.c_str());
        std::fflush(stderr);
        drawn_ = true;
    }
    void finish() {
        // Erases only what was drawn, so a second call, or the destructor after an explicit
        // finish(), prints nothing.
        if (drawn_)
            std::fprintf(stderr, "\r\033[K");
        drawn_ = false;
        // No percentage equals -1, so the next draw always goes through. runBatch needs this: it
        // erases the bar around each result and draws it again, often at the same percentage.
        shown_ = -1;
    }

private:
    std::string label_;
    bool enabled_;
    bool drawn_ = false;
    int shown_ = -1;
};

FadeOut fadeFor(const PlayPlan& plan, uint32_t rate) {
    if (plan.hostFade() <= 0)
        return FadeOut();
    // The length is the difference of two converted positions, not fadeLength converted by itself.
    // That way the fade ends on the very frame that renderSong and playSong compute as the end.
    // With rounding down, a fade from 10.6 to 20.4 frames covers 10 frames, where 9.8 converted
    // alone would give 9.
    return FadeOut(ticksToFrames(plan.fadeStart, rate),
                   ticksToFrames(plan.end(), rate) - ticksToFrames(plan.fadeStart, rate));
}

// Decodes one started song into a finished file; returns the frames written. The decoder
// process works on the next block while this one is written.
uint64_t renderSong(OpenedFile& file, const SongInfo& info, const PlayOptions& options,
                    const std::string& output, AudioFormat format, bool progressBar = true) {
    const PlayPlan plan = planPlay(info.times, options);
    const uint32_t rate = info.rate;
    const uint64_t end = ticksToFrames(plan.end(), rate);
    const FadeOut fade = fadeFor(plan, rate);
    const std::string notWritten = "; " + output + " was not written";

    AudioFileWriter writer;
    std::string error;
    if (!writer.open(output, format, rate, tagsFor(info), &error))
        throw Error(error);
    ProgressBar progress(fs::path(output).filename().string(), progressBar);
    // done counts frames written, asked counts frames requested, and outstanding counts requests
    // whose reply has not been received. asked runs ahead of done by the blocks still in the
    // pipeline.
    uint64_t done = 0;
    uint64_t asked = 0;
    uint32_t outstanding = 0;
    // Requests the next block, cut so that all requests add up to exactly end: a song of two and a
    // half blocks is asked for as full, full, half. Once asked reaches end it does nothing.
    auto ask = [&] {
        const auto want =
            static_cast<uint32_t>(std::min<uint64_t>(DecoderProcess::kMaxFrames, end - asked));
        if (want == 0)
            return;
        file.decoder->requestRender(want);
        asked += want;
        ++outstanding;
    };
    try {
        // Fills the pipeline before the first receive. From then on each block received is
        // replaced by one ask(), so the depth holds until asked reaches end; then outstanding
        // drains to 0 and ends the loop below.
        while (outstanding < DecoderProcess::kPipeline && asked < end)
            ask();
        while (outstanding > 0) {
            if (interrupted())
                throw Interrupted{"interrupted"};
            uint32_t got = 0;
            int16_t* samples = file.decoder->receiveRender(&got);
            --outstanding;
            // A song that ends early still gives a finished file: commit runs as usual, and the
            // frames returned are those written, not those planned.
            if (got == 0)
                break; // the song ended before its time
            // Asked before the samples are used, so the decoder is busy during the fade and the
            // write. This relies on the received samples staying untouched while the next block is
            // made.
            ask();
            // done is still the position of this block's first frame, which the fade needs to find
            // its place, so it may be advanced only after this.
            fade.apply(samples, done, got);
            if (!writer.write(samples, got, &error))
                throw Error(error);
            done += got;
            progress.update(done, end, rate);
        }
    } catch (const Interrupted& stop) {
        // The callers print just the message, so the output's name is added here, where it is
        // known. This path, like the one below, leaves without a commit.
        throw Interrupted{stop.message + notWritten};
    } catch (const DecoderDied& died) {
        throw DecoderDied(died.what() + notWritten);
    }
    // The bar has to be gone before the caller prints its line for the song.
    progress.finish();
    // A stop that came after the last check in the loop still cancels the file, because nothing is
    // committed yet.
    if (interrupted())
        throw Interrupted{"interrupted" + notWritten};
    if (!writer.commit(&error))
        throw Error(error);
    return done;
}

// The time is worked out from the frames written, so a song that ended before its planned time
// shows its real length.
std::string renderedLine(const std::string& output, uint64_t frames, uint32_t rate,
                         const SongInfo& info) {
    const std::string title = info.tag("title");
    return output + ": song " + std::to_string(info.number) +
           (title.empty() ? "" : " (" + title + ")") + ", " +
           formatTime(framesToTicks(frames, rate)) + " at " + std::to_string(rate) + " Hz\n";
}

// Plays the song that file has already started; info must be what select returned for it. One loop
// does both jobs: it tops up the device's queue while that is short, and otherwise refreshes the
// status line and sleeps. Throws NoAudioDevice when the device does not open, and Interrupted
// after a stop.
void playSong(OpenedFile& file, const SongInfo& info, const PlayOptions& options) {
    const PlayPlan plan = planPlay(info.times, options);
    const uint32_t rate = info.rate;
    // Used only when the plan has an end; the loop asks plan.endless() before it looks at this.
    const uint64_t end = ticksToFrames(plan.end(), rate);
    const FadeOut fade = fadeFor(plan, rate);

    AudioOutput output;
    std::string error;
    if (!output.open(rate, &error))
        throw NoAudioDevice{error};

    // Many formats name only the game, not each song.
    std::string title = info.tag("title");
    if (title.empty())
        title = info.tag("game");
    if (title.empty())
        title = stemOf(file.path);
    const std::string length = plan.endless() ? "endless" : formatClock(plan.end());
    std::cout << "Playing " << file.path << ", song " << info.number << " of " << file.songs << ": "
              << title << " (" << length << "); Ctrl-C stops" << std::endl;

    const bool status = isatty(STDERR_FILENO) != 0;
    constexpr uint32_t kChunkFrames = 4096;
    // Two samples to a frame.
    std::vector<int16_t> buffer(kChunkFrames * 2);
    // A quarter of a second: 11025 frames at 44100 Hz. A block is added whenever fewer are
    // pending, so the queue tops out at 11024 + 4096 = 15120 frames, about a third of a second.
    const size_t ahead = rate / 4; // enough queued to ride out a busy moment
    uint64_t produced = 0;
    bool ended = false;
    // Set a second back so that the first status line is due at once instead of after 250 ms.
    auto lastStatus = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    std::string shownLine;
    output.start();
    try {
        while (!interrupted()) {
            // Filling comes first. Each queued block goes straight back to the top without a
            // sleep, so the queue reaches its target quickly and a stop is still checked between
            // blocks.
            if (!ended && output.pendingFrames() < ahead) {
                uint64_t want = kChunkFrames;
                if (!plan.endless())
                    want = std::min<uint64_t>(want, end - produced);
                // At the planned end want is 0 and the decoder is not asked at all. A decoder that
                // runs out sooner also gives 0, so both cases end the song below.
                const uint32_t got =
                    want == 0 ? 0
                              : file.decoder->render(buffer.data(), static_cast<uint32_t>(want));
                if (got == 0) {
                    // Ends only the decoding. The loop goes on until the device has taken what is
                    // still queued.
                    ended = true;
                    continue;
                }
                fade.apply(buffer.data(), produced, got);
                if (!output.queue(buffer.data(), got, &error))
                    throw Error("the sound device failed: " + error);
                produced += got;
                continue;
            }
            const size_t pending = output.pendingFrames();
            if (ended && pending == 0)
                break;
            const auto now = std::chrono::steady_clock::now();
            if (status && now - lastStatus >= std::chrono::milliseconds(250)) {
                lastStatus = now;
                // What has been handed over less what is still waiting: 44100 frames produced with
                // 11025 pending reads as 33075, or 0.75 s. The min keeps the unsigned subtraction
                // from wrapping should pending be the larger.
                const uint64_t played = produced - std::min<uint64_t>(produced, pending);
                std::string line = "  song " + std::to_string(info.number) + "/" +
                                   std::to_string(file.songs) + "  " + title + "  " +
                                   formatClock(framesToTicks(played, rate)) + " / " + length;
                const auto width = static_cast<size_t>(terminalWidth() - 1);
                if (line.size() > width)
                    line.resize(width);
                // The text is looked at about four times a second but written only when it differs
                // from what is on screen.
                if (line != shownLine) {
                    std::fprintf(stderr, "\r%s\033[K", line.c_str());
                    std::fflush(stderr);
                    shownLine = line;
                }
            }
            // Reached only when the queue is full enough or the song is draining. The sleep keeps
            // the loop from spinning and is short beside the quarter second that is queued.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    } catch (const Interrupted&) {
        // A stop that came while waiting for the decoder: handled below like any other.
    }
    // Leaves the last status on screen and moves below it, so that later messages start on a line
    // of their own.
    if (status)
        std::fprintf(stderr, "\n");
    if (interrupted()) {
        output.stop();
        throw Interrupted{"stopped"};
    }
    // The queue is empty once the device has taken the last buffer, not once it has sounded.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
}

int reportInterrupted(const Interrupted& stop) {
    std::cerr << "ruxplay: " << stop.message << "\n";
    return stopStatus();
}

std::string songsText(uint32_t songs) {
    return songs == 1 ? std::string("1 song") : std::to_string(songs) + " songs";
}

} // namespace

// Builds names that sort in song order: song 7 with 2 digits and the title Intro becomes "07 -
// Intro" plus the extension. A number longer than digits is kept whole. The number also keeps
// songs with equal titles apart.
std::string songFileName(uint32_t song, int digits, const std::string& title,
                         const std::string& fallback, AudioFormat format) {
    std::string number = std::to_string(song);
    if (number.size() < static_cast<size_t>(digits))
        number.insert(0, static_cast<size_t>(digits) - number.size(), '0');
    std::string name = safeFileName(title);
    // The fallback steps in when the title is empty or nothing of it survives safeFileName. If
    // both come out empty, the number alone is the name.
    if (name.empty())
        name = safeFileName(fallback);
    return number + (name.empty() ? "" : " - " + name) + formatExtension(format);
}

// Throws Error when writing output would destroy an input, when it is a folder, or when a regular
// file is there and overwrite is off. A device such as /dev/null is neither folder nor regular
// file and passes.
void checkOutput(const std::string& output, const std::vector<std::string>& inputs,
                 bool overwrite) {
    struct stat out {};
    // A path that cannot be looked up counts as free; if it cannot be created either, opening the
    // writer reports that.
    if (stat(output.c_str(), &out) != 0)
        return;
    for (const std::string& input : inputs) {
        struct stat in {};
        // Device and inode identify the file itself, so another spelling of the path or a link to
        // the input is recognised too. This test comes before the overwrite one because -y must
        // not allow it.
        if (stat(input.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
            throw Error(output + ": is the input file " + input + "; choose another output");
    }
    if (S_ISDIR(out.st_mode))
        throw Error(output + ": is a folder; name a file to write");
    if (S_ISREG(out.st_mode) && !overwrite)
        throw Error(output + ": exists; pass -y (--overwrite) to replace it");
}

namespace {

// Leaves out the rate, which InfoSongs fills in from song 1 for the described songs.
bool sameSong(const SongInfo& a, const SongInfo& b) {
    return a.times.duration == b.times.duration && a.times.loop == b.times.loop &&
           a.times.fade == b.times.fade && a.tags == b.tags;
}

// Song n's information for info, starting as few songs as the plug-in allows: song 1 is
// started for the rate; the others are described without a start once song 1 shows that the
// description agrees with what a start reports. A decoder that dies while describing is
// replaced, and the songs are started from then on.
class InfoSongs {
public:
    InfoSongs(const PluginHost& host, const ModuleView& view, OpenedFile& file)
        : host_(host), view_(view), file_(file) {}

    // Ask for song 1 first: that call learns the rate and fetches the descriptions. Without it,
    // later songs would each be started.
    SongInfo song(uint32_t n) {
        if (n == 1) {
            const SongInfo first = file_.select(1);
            rate_ = first.rate;
            // A file with one song has nothing left to describe.
            if (file_.songs > 1) {
                described_ = describe(file_.songs);
                // Song 1 is the test case, known both ways. If its description is missing or
                // differs, none of the others are believed and each is started instead.
                if (described_.empty() || !described_[0] || !sameSong(*described_[0], first))
                    described_.clear();
            }
            return first;
        }
        // descriptions are indexed from 0, so song n is at n - 1. A gap in the list sends just
        // that song to select.
        if (n <= described_.size() && described_[n - 1]) {
            SongInfo info = *described_[n - 1];
            info.rate = rate_;
            return info;
        }
        return file_.select(n);
    }

private:
    std::vector<std::optional<SongInfo>> describe(uint32_t count) {
        try {
            return file_.decoder->describe(1, count);
        } catch (const DecoderDied&) {
            // Only the decoder is replaced, in the caller's own OpenedFile; its path and song
            // count stay. An Error from this openFile is not caught here and ends up in runInfo as
            // the file's error.
            file_.decoder = openFile(host_, view_, file_.path, 0).decoder;
            return {};
        }
    }

    // References, not copies: all three objects must outlive this one.
    const PluginHost& host_;
    const ModuleView& view_;
    OpenedFile& file_;
    // 0 until song 1 has been asked for.
    uint32_t rate_ = 0;
    std::vector<std::optional<SongInfo>> described_;
};

} // namespace

// Handles each file on its own: an Error is printed, makes the exit status kExitError and, with
// JSON, leaves an entry, and the next file follows. Each file's output is gathered in local
// streams first, so one that fails halfway leaves no partial text or JSON.
int runInfo(PluginHost& host, const InfoOptions& options) {
    int status = kExitOk;
    std::ostringstream json;
    // firstFile places the commas in the JSON, where a failed file has an entry too. firstText
    // places the blank lines between texts and ignores failed files, which print none.
    bool firstFile = true;
    bool firstText = true;
    const ModuleView view = host.moduleInfo();
    for (const std::string& path : options.files) {
        try {
            OpenedFile file = openFile(host, view, path, 0);
            std::ostringstream text, songs;
            // A file named by the user is shown even when its type is switched off; the note only
            // explains why scans pass over it.
            const bool switchedOff = std::find(view.extensions.begin(), view.extensions.end(),
                                               file.kind.extension) == view.extensions.end();
            std::string offNote;
            if (switchedOff) {
                const std::string command = host.switchCommand(file.kind.extension);
                offNote = (file.kind.extension.empty() ? std::string("this type")
                                                       : file.kind.extension + " files") +
                          " are off in the settings: folder and playlist scans skip them" +
                          (command.empty() ? std::string() : " (" + command + " turns them on)");
            }
            uint32_t rate = 0;
            InfoSongs infoSongs(host, view, file);
            for (uint32_t n = 1; n <= file.songs; ++n) {
                const SongInfo info = infoSongs.song(n);
                // The heading waits for song 1 because the rate is known only once that song has
                // been started.
                if (n == 1) {
                    rate = info.rate;
                    text << path << "\n"
                         << "  type       " << file.kind.type << "\n"
                         << (switchedOff ? "  note       " + offNote + "\n" : std::string())
                         << "  songs      " << file.songs << "\n"
                         << "  rate       " << rate << " Hz\n";
                }
                const PlayPlan plan = planPlay(info.times, options.play);
                text << "  song " << n << "\n"
                     << "    duration   " << formatTime(info.times.duration) << "\n"
                     << "    loop       " << formatTime(info.times.loop) << "\n"
                     << "    fade       " << formatTime(info.times.fade) << "\n"
                     << "    plays      " << describePlan(plan, info.times, options.play) << "\n";
                for (const auto& [name, value] : info.tags) {
                    std::string label = name;
                    // Pads the name to the width of the labels above: game gets six spaces. max
                    // keeps a name longer than 10 characters from being cut.
                    label.resize(std::max<size_t>(label.size(), 10), ' ');
                    text << "    " << label << " " << value << "\n";
                }
                // The separator goes in front of every entry but the first, so the list never ends
                // in a comma. The tags and files are joined the same way.
                songs << (n == 1 ? "" : ",") << "\n      {\"song\": " << n
                      << ", \"duration_ms\": " << jsonMs(info.times.duration)
                      << ", \"loop_ms\": " << jsonMs(info.times.loop)
                      << ", \"fade_ms\": " << jsonMs(info.times.fade)
                      << ",\n       \"play\": {\"rule\": " << jsonString(ruleName(plan.rule))
                      << ", \"fade_start_ms\": " << jsonMs(plan.fadeStart)
                      << ", \"fade_ms\": " << jsonMs(plan.fadeLength)
                      << ", \"total_ms\": " << jsonMs(plan.end()) << "},\n       \"tags\": {";
                bool firstTag = true;
                for (const auto& [name, value] : info.tags) {
                    songs << (firstTag ? "" : ", ") << jsonString(name) << ": "
                          << jsonString(value);
                    firstTag = false;
                }
                songs << "}}";
            }
            if (options.json) {
                json << (firstFile ? "" : ",") << "\n    {\"path\": " << jsonString(path)
                     << ", \"type\": " << jsonString(file.kind.type)
                     << ", \"songs\": " << file.songs << ", \"rate\": " << rate
                     << (switchedOff ? ", \"switched_off\": true" : "") << ", \"song_list\": ["
                     << songs.str() << "]}";
            } else {
                std::cout << (firstText ? "" : "\n") << text.str() << std::flush;
                firstText = false;
            }
        } catch (const Error& e) {
            std::cerr << "ruxplay: " << e.what() << "\n";
            status = kExitError;
            if (options.json)
                json << (firstFile ? "" : ",") << "\n    {\"path\": " << jsonString(path)
                     << ", \"error\": " << jsonString(e.what()) << "}";
        }
        firstFile = false;
    }
    // Printed in one piece after the last file, so the document is complete even when files
    // failed.
    if (options.json)
        std::cout << "{\"files\": [" << json.str() << (firstFile ? "" : "\n  ") << "]}\n";
    return status;
}

namespace {

// What one file of a batch came to.
struct FileResult {
    // songs and audio grow only after renderSong has returned; a song that failed shows up in
    // failures alone.
    uint32_t songs = 0;
    Ticks audio = 0;
    std::vector<std::string> failures; // one line each
    std::string lines;                 // the files written, as printed
};

// Renders the chosen songs of one file into the outputs given by name(info); a song whose
// decoder dies is reported and the next song gets a new decoder process.
FileResult renderFile(const PluginHost& host, const ModuleView& view, const std::string& path,
                      const RenderOptions& options,
                      const std::function<std::string(const OpenedFile&, const SongInfo&)>& name,
                      const std::vector<std::string>& inputs, bool progressBar) {
    // An Error becomes a line in failures, while Interrupted passes through to the caller, so a
    // stop ends the whole run and not just one song.
    FileResult result;
    std::optional<OpenedFile> file;
    try {
        file.emplace(openFile(host, view, path, options.rate));
    } catch (const Error& e) {
        result.failures.push_back(e.what());
        return result;
    }
    const uint32_t first = options.choice.allSongs ? 1 : options.choice.song;
    // Read before the loop because file may be empty by the time a later song is reached.
    const uint32_t last = options.choice.allSongs ? file->songs : options.choice.song;
    for (uint32_t n = first; n <= last; ++n) {
        try {
            // Empty after a decoder died. Opening waits until another song needs it, so a death on
            // the last song costs no new process. If this fails, the song is reported and the next
            // one tries again.
            if (!file)
                file.emplace(openFile(host, view, path, options.rate));
            const SongInfo info = file->select(n);
            const std::string output = name(*file, info);
            checkOutput(output, inputs, options.overwrite);
            // The extension of the output decides; the --format choice counts only when the path
            // does not tell.
            auto format = formatOfPath(output);
            if (!format)
                format = options.format;
            if (!format)
                throw Error(output + ": the output must end in .wav or .flac (or give --format)");
            const uint64_t frames =
                renderSong(*file, info, options.play, output, *format, progressBar);
            result.songs += 1;
            result.audio += framesToTicks(frames, info.rate);
            result.lines += renderedLine(output, frames, info.rate, info);
        } catch (const DecoderDied& e) {
            // Kept apart from other errors because the decoder is gone and file has to be emptied.
            // After any other Error the same decoder goes on to the next song.
            result.failures.push_back(e.what());
            file.reset();
        } catch (const Error& e) {
            result.failures.push_back(e.what());
            if (!options.choice.allSongs)
                break;
        }
    }
    return result;
}

bool isBatch(const RenderOptions& options) {
    // Giving a number of jobs makes even one file a batch. The single-input test also has to come
    // first, as it guards the inputs[0] below.
    if (options.inputs.size() != 1 || options.jobsGiven)
        return true;
    std::error_code ec;
    // With ec, a path that does not exist is simply no folder; opening it as a file then reports
    // the problem.
    return fs::is_directory(options.inputs[0], ec);
}

// The files to render: named files always; from a folder, what the plug-in takes now.
std::vector<std::pair<std::string, fs::path>> batchFiles(const std::vector<std::string>& inputs,
                                                         const ModuleView& view) {
    std::vector<std::pair<std::string, fs::path>> files; // path, output path relative to -o
    for (const std::string& input : inputs) {
        std::error_code ec;
        if (!fs::is_directory(input, ec)) {
            // A named file goes straight into the output folder, whatever folder it came from.
            files.emplace_back(input, fs::path(input).filename());
            continue;
        }
        std::vector<std::pair<std::string, fs::path>> found;
        for (auto it = fs::recursive_directory_iterator(input, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (!it->is_regular_file(ec))
                continue;
            const std::string path = it->path().string();
            const std::string ext = contentKind(path).extension;
            if (std::find(view.extensions.begin(), view.extensions.end(), ext) ==
                view.extensions.end())
                continue;
            // The path below the input folder is kept so the output can mirror it: music/a/b.nsf
            // found under music is stored as a/b.nsf.
            found.emplace_back(path, fs::relative(it->path(), input, ec));
        }
        // A directory walk has no fixed order. Sorting each folder by itself makes runs repeatable
        // and keeps the inputs in the order given.
        std::sort(found.begin(), found.end());
        files.insert(files.end(), found.begin(), found.end());
    }
    return files;
}

// A batch runs in worker processes, not threads: each worker forks decoder processes of its
// own, and a fork is only safe while the process has one thread. The workers take the files
// in turn through a counter in shared memory and send each file's result to the program over
// a pipe; the program prints them, draws the progress bar and adds up the summary.
class ResultPipe {
public:
    // Writes the body's size and a newline, then each field as length:bytes. Two songs, 500 ticks,
    // no lines and no failures travel as "13\n1:23:5000:1:0". Since lengths are given, titles and
    // messages may hold colons or newlines. take() reads the fields in this same order, so change
    // both together.
    static void send(int fd, const FileResult& r) {
        std::string out;
        put(out, std::to_string(r.songs));
        put(out, std::to_string(r.audio));
        put(out, r.lines);
        put(out, std::to_string(r.failures.size()));
        for (const std::string& f : r.failures)
            put(out, f);
        const std::string size = std::to_string(out.size()) + "\n";
        const std::string message = size + out;
        writeAll(fd, message.data(), message.size());
    }

    // Takes what has arrived; true with r set once a whole result is there.
    bool take(FileResult& r) {
        // Nothing is removed from buffer_ until a whole message is there, so after a short read
        // the next call just starts over.
        const size_t nl = buffer_.find('\n');
        if (nl == std::string::npos)
            return false;
        const size_t size = std::stoul(buffer_.substr(0, nl));
        if (buffer_.size() < nl + 1 + size)
            return false;
        size_t at = nl + 1;
        r = FileResult();
        r.songs = static_cast<uint32_t>(std::stoul(get(at)));
        r.audio = std::stoll(get(at));
        r.lines = get(at);
        // The count is read once, in the loop's start, and that many failures follow it.
        for (size_t n = std::stoul(get(at)); n > 0; --n)
            r.failures.push_back(get(at));
        // Removes this message only; what follows is the start of the next one.
        buffer_.erase(0, nl + 1 + size);
        return true;
    }
    std::string& buffer() { return buffer_; }

private:
    static void put(std::string& out, const std::string& field) {
        out += std::to_string(field.size()) + ":" + field;
    }
    // Reads one field and moves at past it: at position 0 of "1:23:500" it returns "2" and leaves
    // at on 3, where the next length begins.
    std::string get(size_t& at) const {
        const size_t colon = buffer_.find(':', at);
        const size_t size = std::stoul(buffer_.substr(at, colon - at));
        std::string field = buffer_.substr(colon + 1, size);
        at = colon + 1 + size;
        return field;
    }
    std::string buffer_;
};

// Starts the workers, then does nothing but collect: the parent reads results, prints them and
// draws the bar until every pipe has closed. Returns kExitOk only when no song failed and no file
// was left out.
int runBatch(const PluginHost& host, const RenderOptions& options) {
    const ModuleView view = host.moduleInfo();
    const auto files = batchFiles(options.inputs, view);
    if (options.output.empty())
        throw Error("name the folder to write into with -o");
    if (formatOfPath(options.output))
        throw Error(options.output + ": with several files, -o names a folder; choose the "
                                     "format with --format");
    const fs::path dir(options.output);
    const AudioFormat format = options.format.value_or(AudioFormat::Wav);
    // Every input of the batch is passed to checkOutput for every song, so one file's output
    // cannot replace another file's input.
    std::vector<std::string> inputs;
    for (const auto& f : files)
        inputs.push_back(f.first);

    // hardware_concurrency may return 0 and the list may be empty, so max is applied last to leave
    // at least one worker. 8 jobs for 3 files become 3.
    unsigned jobs = options.jobs != 0 ? options.jobs : std::thread::hardware_concurrency();
    jobs = std::max(1u, std::min<unsigned>(jobs, static_cast<unsigned>(files.size())));
    // The mapping stays common to parent and workers after fork. An ordinary variable would be
    // copied, and each worker would then render the whole list.
    void* shared = mmap(nullptr, sizeof(std::atomic<size_t>), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED)
        throw Error(std::string("cannot share the list of files: ") + std::strerror(errno));
    auto* next = new (shared) std::atomic<size_t>(0);
    // Writing to a pipe whose reader is gone then fails with an error instead of killing the
    // worker. Set before fork so that the workers inherit it.
    std::signal(SIGPIPE, SIG_IGN);
    // Empties the buffer before forking, so no worker holds a copy of text that is still to be
    // printed.
    std::cout << std::flush;

    // Runs only in the workers. Each fetch of the counter hands out an index once, so no file is
    // rendered twice and a worker that finishes early simply takes the next. A stop is also
    // checked between files.
    auto work = [&](int fd) {
        for (size_t i = (*next)++; i < files.size() && !interrupted(); i = (*next)++) {
            const auto& [path, relative] = files[i];
            const fs::path base = dir / relative.parent_path();
            const std::string stem = stemOf(path);
            // Makes the output path and, on the way, its folders. renderFile calls it after a song
            // has been selected, so a file that cannot be opened leaves no empty folder. A folder
            // that cannot be made shows up as the failure to open the output.
            auto name = [&](const OpenedFile& file, const SongInfo& info) {
                std::error_code ec;
                if (options.choice.allSongs) {
                    // At least two digits, more when the song count needs them: with 120 songs,
                    // song 7 is numbered 007.
                    const int digits = std::max<int>(2, int(std::to_string(file.songs).size()));
                    fs::create_directories(base / stem, ec);
                    return (base / stem /
                            songFileName(info.number, digits, info.tag("title"), stem, format))
                        .string();
                }
                fs::create_directories(base, ec);
                // The number is added only when the user picked a song; otherwise the output has
                // the plain stem.
                const std::string suffix =
                    options.choice.songGiven ? "-" + std::to_string(info.number) : "";
                return (base / (stem + suffix + formatExtension(format))).string();
            };
            try {
                // No bar in the workers, because they share the terminal with the parent, which
                // draws a single one. An interrupted file sends no result, so the parent does not
                // count it as finished.
                ResultPipe::send(fd, renderFile(host, view, path, options, name, inputs, false));
            } catch (const Interrupted&) {
                return;
            }
        }
    };

    struct Worker {
        // Kept after the pipe has closed, because waitpid still needs it; -1 marks a worker that
        // was never started.
        pid_t pid = -1;
        // The parent's reading end; -1 before the start and again once the worker's output has
        // ended.
        int fd = -1;
        ResultPipe pipe;
    };
    std::vector<Worker> workers(jobs);
    for (Worker& w : workers) {
        int fds[2];
        // Failing to start a worker is not fatal: those already running share out all the files.
        // If none runs, every file is counted as not rendered at the end.
        if (pipe2(fds, O_CLOEXEC) != 0)
            break;
        w.pid = fork();
        if (w.pid == 0) {
            ::close(fds[0]);
            // The worker has inherited the reading ends of those started before it. Kept open,
            // they would stop the earlier workers' writes from failing once the parent is gone.
            for (const Worker& other : workers)
                if (other.fd >= 0)
                    ::close(other.fd);
            // No exception may leave this block, or the child would carry on in the parent's code.
            try {
                work(fds[1]);
            } catch (...) {
            }
            // Ends the child without running the exit handlers or flushing the stream buffers it
            // copied from the parent.
            _exit(0);
        }
        ::close(fds[1]);
        if (w.pid < 0) {
            ::close(fds[0]);
            break;
        }
        // The parent has closed its own writing end by now, so a read here returns 0 once the
        // worker's side is closed. The loop below depends on that to finish.
        w.fd = fds[0];
    }

    size_t finished = 0;
    uint32_t songs = 0;
    Ticks audio = 0;
    std::vector<std::string> failures;
    size_t failedFiles = 0;
    ProgressBar progress("");
    bool forwarded = false;
    // Runs until all pipes are closed instead of until all results are in, so losing a worker
    // cannot leave it waiting.
    for (;;) {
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
            forwarded = true;
        }
        // The timeout brings the loop back to the stop check at least every 200 ms, even if the
        // signal arrived just before poll. A poll broken off by a signal goes the same way.
        if (poll(polled.data(), polled.size(), 200) <= 0)
            continue;
        for (Worker& w : workers) {
            if (w.fd < 0)
                continue;
            // polled holds only the workers that were open, so positions in the two lists differ
            // and the descriptor is what links them.
            const auto it = std::find_if(polled.begin(), polled.end(),
                                         [&w](const pollfd& p) { return p.fd == w.fd; });
            if (it == polled.end() || it->revents == 0)
                continue;
            char buffer[65536];
            const ssize_t n = ::read(w.fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            // The end of the pipe and a read error both finish this worker. Part of a message left
            // in its buffer is dropped, and that file counts as unfinished.
            if (n <= 0) {
                ::close(w.fd);
                w.fd = -1;
                continue;
            }
            w.pipe.buffer().append(buffer, static_cast<size_t>(n));
            // One read may complete several results, or none.
            for (FileResult r; w.pipe.take(r);) {
                ++finished;
                songs += r.songs;
                audio += r.audio;
                if (!r.failures.empty())
                    ++failedFiles;
                // The bar is erased before the result lines are printed and drawn again after
                // them, so it stays at the bottom.
                progress.finish();
                std::cout << r.lines << std::flush;
                for (const std::string& f : r.failures) {
                    std::cerr << "ruxplay: " << f << "\n";
                    failures.push_back(f);
                }
                progress.draw(finished, files.size(),
                              std::to_string(finished) + "/" + std::to_string(files.size()) +
                                  " files, " + formatClock(audio) + " of audio");
            }
        }
    }
    // Collects every worker that was started, also after a stop, and tries again when a signal
    // breaks off the wait.
    for (const Worker& w : workers)
        if (w.pid > 0)
            while (waitpid(w.pid, nullptr, 0) < 0 && errno == EINTR) {
            }
    munmap(shared, sizeof(std::atomic<size_t>));
    progress.finish();
    if (interrupted()) {
        std::cerr << "ruxplay: interrupted after " << finished << " of " << files.size()
                  << " files; the files being written were not kept\n";
        return stopStatus();
    }
    // A file whose songs failed still sends a result, so without a stop a shortfall means that a
    // worker ended early. Recording it as a failure also makes the exit status an error.
    if (finished < files.size())
        failures.push_back(std::to_string(files.size() - finished) +
                           " files were not rendered: a render worker was lost");
    // A file with even one failed song is left out of the rendered files, though its finished
    // songs are in the song and audio totals.
    std::cout << "rendered " << finished - failedFiles << " of " << files.size()
              << " files: " << songsText(songs) << ", " << formatTime(audio) << " of audio, "
              << failures.size() << (failures.size() == 1 ? " failure" : " failures") << "\n";
    for (const std::string& f : failures)
        std::cout << "  failed: " << f << "\n";
    return failures.empty() ? kExitOk : kExitError;
}

} // namespace

// Takes one of three ways: a batch, one song into one file, or all songs of one file into a
// folder. Interrupted is turned into an exit status here; an Error from opening, or from the
// single song, goes on to the caller.
int runRender(PluginHost& host, const RenderOptions& options) {
    installStopHandlers();
    try {
        if (isBatch(options))
            return runBatch(host, options);
        const std::string& input = options.inputs[0];
        const ModuleView view = host.moduleInfo();
        OpenedFile file = openFile(host, view, input, options.rate);
        const std::string stem = stemOf(input);
        if (!options.choice.allSongs) {
            const SongInfo info = file.select(options.choice.song);
            std::string output = options.output;
            // The default name lands in the current folder: song 3 of x.nsf becomes x-3 plus the
            // extension, and the number is left out when the file has only one song.
            if (output.empty())
                output = (file.songs > 1 ? stem + "-" + std::to_string(info.number) : stem) +
                         formatExtension(options.format.value_or(AudioFormat::Wav));
            // A device such as /dev/null has no extension: --format names the format then.
            auto format = formatOfPath(output);
            if (!format)
                format = options.format;
            if (!format)
                throw Error(output + ": the output must end in .wav or .flac (or give --format)");
            // Comes before renderSong so that a refused output costs no decoding.
            checkOutput(output, options.inputs, options.overwrite);
            const uint64_t frames = renderSong(file, info, options.play, output, *format);
            std::cout << renderedLine(output, frames, info.rate, info);
            return kExitOk;
        }
        const fs::path dir = options.output.empty() ? fs::path(".") : fs::path(options.output);
        if (formatOfPath(options.output))
            throw Error(options.output + ": with --all-songs, -o names a folder; choose the "
                                         "format with --format");
        std::error_code ec;
        fs::create_directories(dir, ec);
        // Checked once before the first song, so a bad folder gives one error instead of one for
        // each song.
        if (ec || !fs::is_directory(dir))
            throw Error(dir.string() + ": cannot make the folder" +
                        (ec ? ": " + ec.message() : std::string()));
        const AudioFormat format = options.format.value_or(AudioFormat::Wav);
        // The file opened above supplies the song count for the padding. renderFile opens the
        // input again for itself, as it must be able to replace a decoder that dies.
        const int digits = std::max<int>(2, static_cast<int>(std::to_string(file.songs).size()));
        auto name = [&](const OpenedFile& opened, const SongInfo& info) {
            (void)opened;
            return (dir / songFileName(info.number, digits, info.tag("title"), stem, format))
                .string();
        };
        const FileResult r = renderFile(host, view, input, options, name, options.inputs, true);
        std::cout << r.lines;
        for (const std::string& f : r.failures)
            std::cerr << "ruxplay: " << f << "\n";
        // A stop during a song arrives as Interrupted. This covers one that came after the last
        // song was done.
        if (interrupted())
            return stopStatus();
        return r.failures.empty() ? kExitOk : kExitError;
    } catch (const Interrupted& stop) {
        return reportInterrupted(stop);
    }
}

// Adds to playSong the two endings it reports by exception: no sound device is explained with a
// way round it, and a stop gives the signal's exit status.
int runPlay(PluginHost& host, const PlayCommandOptions& options) {
    installStopHandlers();
    try {
        OpenedFile file = openFile(host, host.moduleInfo(), options.file, options.rate);
        const SongInfo info = file.select(options.song);
        playSong(file, info, options.play);
        return kExitOk;
    } catch (const NoAudioDevice& none) {
        std::cerr << "ruxplay: no sound device to play on (" << none.why
                  << "); use 'ruxplay render' to write a WAV file instead\n";
        return kExitError;
    } catch (const Interrupted& stop) {
        return reportInterrupted(stop);
    }
}

// Plays the demo tune with default options, or writes it to a file when there is no sound device.
// The rendering happens inside the inner catch block, so a stop during it still reaches the outer
// handler for Interrupted.
int runDemo(PluginHost& host, const std::string& demoPath, const std::string& output) {
    if (demoPath.empty())
        throw Error("the demo tune is not installed beside the program");
    installStopHandlers();
    try {
        OpenedFile file = openFile(host, host.moduleInfo(), demoPath, 0);
        const SongInfo info = file.select(1);
        const PlayOptions options;
        try {
            playSong(file, info, options);
            return kExitOk;
        } catch (const NoAudioDevice& none) {
            const std::string out = output.empty() ? "zogme-demo.wav" : output;
            const auto format = formatOfPath(out);
            if (!format)
                throw Error(out + ": the output must end in .wav or .flac");
            std::cout << "No sound device here (" << none.why << "): rendering the demo tune to "
                      << out << " instead" << std::endl;
            // Starts the song again, so the file is rendered from a fresh start with the
            // information that belongs to it.
            const SongInfo again = file.select(1);
            const uint64_t frames = renderSong(file, again, options, out, *format);
            std::cout << "Wrote " << out << " (" << formatTime(framesToTicks(frames, again.rate))
                      << " of music); open it with any audio player\n";
            return kExitOk;
        }
    } catch (const Interrupted& stop) {
        return reportInterrupted(stop);
    }
}

} // namespace ruxplay
