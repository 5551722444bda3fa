/*
 * Opens a file, selects one song, checks it and plays it, turning a missing sound device or a stop
 * request into an exit status. Other errors pass through to the caller.
 */
#include <iostream>

#include "CommandSupport.h"
#include "Commands.h"
#include "Playback.h"

namespace ruxplay {

int runPlay(PluginHost& host, const PlayCommandOptions& options) {
    // Installed before the file is opened, so a stop signal that comes during the opening is
    // already recorded.
    installStopHandlers();
    try {
        std::string note;
        OpenedFile file =
            openChecked(host, host.moduleInfo(), options.file, options.rate, true, &note);
        if (!note.empty())
            std::cerr << "ruxplay: note: " << options.file << ": " << note << "\n";
        const SongInfo info = file.select(options.song);
        checkPlayable(file, info, options.play);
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

} // namespace ruxplay
