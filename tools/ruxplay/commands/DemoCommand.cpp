/*
 * Plays song 1 of the bundled tune and, when playSong reports no audio device, renders it to a WAV
 * or FLAC file instead. The outer try covers both ways, so a stop during either becomes an exit
 * status; an Error passes on to the caller.
 */
#include <iostream>

#include "commands/CommandSupport.h"
#include "commands/Commands.h"
#include "commands/DemoCommand.h"
#include "play/Playback.h"
#include "text/Text.h"

namespace ruxplay {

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
            // std::endl flushes, so the reason is on screen before the rendering starts.
            std::cout << "No sound device here (" << none.why << "): rendering the demo tune to "
                      << out << " instead" << std::endl;
            // Its own zogme-demo.wav is written again on every run; a file named is kept.
            const bool replace = output.empty();
            // The tune is passed as an input, so output cannot name the tune itself.
            checkOutput(out, {demoPath}, replace);
            // Started afresh, because the earlier start was handed to playSong and renderSong
            // needs a newly started song.
            const SongInfo again = file.select(1);
            const uint64_t frames =
                renderSong(file, again, options, out, *format, true, nullptr, replace);
            std::cout << "Wrote " << out << " (" << formatTime(framesToTicks(frames, again.rate))
                      << " of music); open it with any audio player\n";
            return kExitOk;
        }
    } catch (const Interrupted& stop) {
        return reportInterrupted(stop);
    }
}

} // namespace ruxplay
