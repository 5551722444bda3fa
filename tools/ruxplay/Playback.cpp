#include "Playback.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>
#include <vector>

#include "AudioOutput.h"
#include "CommandSupport.h"
#include "Progress.h"
#include "Signals.h"
#include "Text.h"

namespace ruxplay {

PlaybackEnd playSong(OpenedFile& file, const SongInfo& info, const PlayOptions& options) {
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
    constexpr uint32_t kChunkFrames = 4096;
    std::vector<int16_t> buffer(kChunkFrames * 2);
    const size_t ahead = rate / 4; // enough queued to ride out a busy moment
    uint64_t produced = 0;
    bool ended = false;
    auto lastStatus = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    std::string shownLine;
    output.start();
    try {
        while (!interrupted()) {
            if (!ended && output.pendingFrames() < ahead) {
                uint64_t want = kChunkFrames;
                if (!plan.endless())
                    want = std::min<uint64_t>(want, end - produced);
                const uint32_t got =
                    want == 0 ? 0
                              : file.decoder->render(buffer.data(), static_cast<uint32_t>(want));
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
    } catch (const Interrupted&) {
        // A stop that came while waiting for the decoder: handled below like any other.
    }
    if (status)
        std::fprintf(stderr, "\n");
    if (interrupted()) {
        output.stop();
        throw Interrupted{"stopped"};
    }
    // The queue is empty once the device has taken the last buffer, not once it has sounded.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    return PlaybackEnd::Ended;
}

} // namespace ruxplay
