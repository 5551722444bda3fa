#include "Commands.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

#include "AudioOutput.h"
#include "SettingValue.h"
#include "Text.h"
#include "WideText.h"

namespace ruxplay {

namespace fs = std::filesystem;

namespace {

volatile std::sig_atomic_t gInterrupted = 0;

extern "C" void onInterrupt(int) {
    gInterrupted = 1;
}

// Thrown when a long command was stopped by the user; main exits with 130.
struct Interrupted {
    std::string message;
};

struct NoAudioDevice {
    std::string why;
};

constexpr size_t kChunkFrames = 4096;

int terminalWidth() {
    winsize ws{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 20)
        return ws.ws_col;
    return 80;
}

std::string stemOf(const std::string& path) {
    std::string name = fs::path(path).filename().string();
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot != 0)
        name.erase(dot);
    return name;
}

std::string describePlan(const PlayPlan& plan, const SongTimes& times, const PlayOptions& o) {
    const std::string fade = formatTime(plan.fadeLength) + " fade";
    switch (plan.rule) {
    case PlayRule::Looping:
        return formatTime(plan.end()) + " (intro " +
               formatTime(std::max<Ticks>(0, times.duration - times.loop)) + " + " +
               std::to_string(o.loops) + " x loop " + formatTime(times.loop) + ", then a " + fade +
               ")";
    case PlayRule::Once:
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

std::string jsonMs(Ticks ticks) {
    return ticks < 0 ? "null" : std::to_string((ticks + kTicksPerMs / 2) / kTicksPerMs);
}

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

class ProgressBar {
public:
    explicit ProgressBar(std::string label)
        : label_(std::move(label)), enabled_(isatty(STDERR_FILENO) != 0) {}
    ~ProgressBar() { finish(); }

    void update(uint64_t done, uint64_t total, uint32_t rate) {
        if (!enabled_ || total == 0)
            return;
        const int percent = static_cast<int>(done * 100 / total);
        if (percent == shown_)
            return;
        shown_ = percent;
        constexpr int kWidth = 30;
        const int filled = percent * kWidth / 100;
        std::string bar(static_cast<size_t>(filled), '#');
        bar.append(static_cast<size_t>(kWidth - filled), '-');
        std::string line = "[" + bar + "] " + std::to_string(percent) + "%  " +
                           formatClock(framesToTicks(done, rate)) + " / " +
                           formatClock(framesToTicks(total, rate)) + "  " + label_;
        const auto width = static_cast<size_t>(terminalWidth() - 1);
        if (line.size() > width)
            line.resize(width);
        std::fprintf(stderr, "\r%s\033[K", line.c_str());
        std::fflush(stderr);
        drawn_ = true;
    }
    void finish() {
        if (drawn_)
            std::fprintf(stderr, "\r\033[K");
        drawn_ = false;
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
    return FadeOut(ticksToFrames(plan.fadeStart, rate),
                   ticksToFrames(plan.end(), rate) - ticksToFrames(plan.fadeStart, rate));
}

// Decodes one song into a finished file; returns the frames written.
uint64_t renderSong(OpenedFile& file, const SongInfo& info, const PlayOptions& options,
                    const std::string& output, AudioFormat format) {
    const PlayPlan plan = planPlay(info.times, options);
    const uint32_t rate = info.rate;
    const uint64_t end = ticksToFrames(plan.end(), rate);
    const FadeOut fade = fadeFor(plan, rate);

    AudioFileWriter writer;
    std::string error;
    if (!writer.open(output, format, rate, tagsFor(info), &error))
        throw Error(error);
    ProgressBar progress(fs::path(output).filename().string());
    std::vector<int16_t> buffer(kChunkFrames * 2);
    uint64_t done = 0;
    while (done < end) {
        if (interrupted())
            throw Interrupted{"interrupted; " + output + " was not written"};
        const auto want = static_cast<uint32_t>(std::min<uint64_t>(kChunkFrames, end - done));
        const uint32_t got = std::min(file.decoder->Render(buffer.data(), want), want);
        if (got == 0)
            break; // the song ended before its time
        fade.apply(buffer.data(), done, got);
        if (!writer.write(buffer.data(), got, &error))
            throw Error(error);
        done += got;
        progress.update(done, end, rate);
    }
    progress.finish();
    if (!writer.commit(&error))
        throw Error(error);
    return done;
}

void printRendered(const std::string& output, uint64_t frames, uint32_t rate,
                   const SongInfo& info) {
    const std::string title = info.tag("title");
    std::cout << output << ": song " << info.number << (title.empty() ? "" : " (" + title + ")")
              << ", " << formatTime(framesToTicks(frames, rate)) << " at " << rate << " Hz\n";
}

void playSong(OpenedFile& file, const SongInfo& info, const PlayOptions& options) {
    const PlayPlan plan = planPlay(info.times, options);
    const uint32_t rate = info.rate;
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
    std::vector<int16_t> buffer(kChunkFrames * 2);
    const size_t ahead = rate / 4; // enough queued to ride out a busy moment
    uint64_t produced = 0;
    bool ended = false;
    auto lastStatus = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    std::string shownLine;
    size_t lastPending = SIZE_MAX;
    auto lastMoved = lastStatus;
    output.start();
    while (!interrupted()) {
        if (!ended && output.pendingFrames() < ahead) {
            uint64_t want = kChunkFrames;
            if (!plan.endless())
                want = std::min<uint64_t>(want, end - produced);
            const uint32_t got =
                want == 0
                    ? 0
                    : std::min(file.decoder->Render(buffer.data(), static_cast<uint32_t>(want)),
                               static_cast<uint32_t>(want));
            if (got == 0) {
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
        // A device that stops taking audio would otherwise hold the program forever.
        if (pending != lastPending) {
            lastPending = pending;
            lastMoved = now;
        } else if (now - lastMoved > std::chrono::seconds(5)) {
            output.stop();
            throw Error("the sound device stopped playing");
        }
        if (status && now - lastStatus >= std::chrono::milliseconds(250)) {
            lastStatus = now;
            const uint64_t played = produced - std::min<uint64_t>(produced, pending);
            std::string line = "  song " + std::to_string(info.number) + "/" +
                               std::to_string(file.songs) + "  " + title + "  " +
                               formatClock(framesToTicks(played, rate)) + " / " + length;
            const auto width = static_cast<size_t>(terminalWidth() - 1);
            if (line.size() > width)
                line.resize(width);
            if (line != shownLine) {
                std::fprintf(stderr, "\r%s\033[K", line.c_str());
                std::fflush(stderr);
                shownLine = line;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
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
    return kExitInterrupted;
}

} // namespace

void installInterruptHandler() {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool interrupted() {
    return gInterrupted != 0;
}

std::string songFileName(uint32_t song, int digits, const std::string& title,
                         const std::string& fallback, AudioFormat format) {
    std::string number = std::to_string(song);
    if (number.size() < static_cast<size_t>(digits))
        number.insert(0, static_cast<size_t>(digits) - number.size(), '0');
    std::string name = safeFileName(title);
    if (name.empty())
        name = safeFileName(fallback);
    return number + (name.empty() ? "" : " - " + name) + formatExtension(format);
}

int runInfo(PluginHost& host, const InfoOptions& options) {
    int status = kExitOk;
    std::ostringstream json;
    bool firstFile = true;
    for (const std::string& path : options.files) {
        try {
            OpenedFile file = host.open(path, 0, options.force);
            std::ostringstream text, songs;
            text << path << "\n"
                 << "  type       " << file.type << "\n"
                 << "  songs      " << file.songs << "\n"
                 << "  rate       " << file.rate << " Hz\n";
            for (uint32_t n = 1; n <= file.songs; ++n) {
                const SongInfo info = file.select(n);
                const PlayPlan plan = planPlay(info.times, options.play);
                text << "  song " << n << "\n"
                     << "    duration   " << formatTime(info.times.duration) << "\n"
                     << "    loop       " << formatTime(info.times.loop) << "\n"
                     << "    fade       " << formatTime(info.times.fade) << "\n"
                     << "    plays      " << describePlan(plan, info.times, options.play) << "\n";
                for (const auto& [name, value] : info.tags) {
                    std::string label = name;
                    label.resize(std::max<size_t>(label.size(), 10), ' ');
                    text << "    " << label << " " << value << "\n";
                }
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
                     << ", \"type\": " << jsonString(file.type) << ", \"songs\": " << file.songs
                     << ", \"rate\": " << file.rate << ", \"song_list\": [" << songs.str() << "]}";
            } else {
                std::cout << (firstFile ? "" : "\n") << text.str();
            }
            firstFile = false;
        } catch (const Error& e) {
            std::cerr << "ruxplay: " << e.what() << "\n";
            status = kExitError;
        }
    }
    if (options.json)
        std::cout << "{\"files\": [" << json.str() << (firstFile ? "" : "\n  ") << "]}\n";
    return status;
}

int runRender(PluginHost& host, const RenderOptions& options) {
    installInterruptHandler();
    OpenedFile file = host.open(options.file, options.rate, options.force);
    const std::string stem = stemOf(options.file);
    try {
        if (!options.choice.allSongs) {
            const SongInfo info = file.select(options.choice.song);
            std::string output = options.output;
            if (output.empty())
                output = (file.songs > 1 ? stem + "-" + std::to_string(info.number) : stem) +
                         formatExtension(options.format.value_or(AudioFormat::Wav));
            // A device such as /dev/null has no extension: --format names the format then.
            auto format = formatOfPath(output);
            if (!format)
                format = options.format;
            if (!format)
                throw Error(output + ": the output must end in .wav or .flac (or give --format)");
            const uint64_t frames = renderSong(file, info, options.play, output, *format);
            printRendered(output, frames, info.rate, info);
            return kExitOk;
        }
        const fs::path dir = options.output.empty() ? fs::path(".") : fs::path(options.output);
        if (formatOfPath(options.output))
            throw Error(options.output + ": with --all-songs, -o names a folder; choose the "
                                         "format with --format");
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec || !fs::is_directory(dir))
            throw Error(dir.string() + ": cannot make the folder" +
                        (ec ? ": " + ec.message() : std::string()));
        const AudioFormat format = options.format.value_or(AudioFormat::Wav);
        const int digits = std::max<int>(2, static_cast<int>(std::to_string(file.songs).size()));
        for (uint32_t n = 1; n <= file.songs; ++n) {
            const SongInfo info = file.select(n);
            const std::string output =
                (dir / songFileName(n, digits, info.tag("title"), stem, format)).string();
            const uint64_t frames = renderSong(file, info, options.play, output, format);
            printRendered(output, frames, info.rate, info);
        }
        return kExitOk;
    } catch (const Interrupted& stop) {
        return reportInterrupted(stop);
    }
}

int runPlay(PluginHost& host, const PlayCommandOptions& options) {
    installInterruptHandler();
    OpenedFile file = host.open(options.file, options.rate, options.force);
    const SongInfo info = file.select(options.song);
    try {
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

int runDemo(PluginHost& host, const std::string& demoPath, const std::string& output) {
    if (demoPath.empty())
        throw Error("the demo tune is not installed beside the program");
    installInterruptHandler();
    // The demo is the program's own file: it plays whatever types the settings turn on.
    OpenedFile file = host.open(demoPath, 0, true);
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
        std::cout << "No sound device here (" << none.why << "): rendering the demo tune to " << out
                  << " instead" << std::endl;
        const SongInfo again = file.select(1);
        const uint64_t frames = renderSong(file, again, options, out, *format);
        std::cout << "Wrote " << out << " (" << formatTime(framesToTicks(frames, again.rate))
                  << " of music); open it with any audio player\n";
        return kExitOk;
    } catch (const Interrupted& stop) {
        return reportInterrupted(stop);
    }
}

} // namespace ruxplay
