/*
 * Renders the single input of a render command, or hands a batch of inputs to runBatch. runRender
 * builds a queue entry for the input, then goes one of two ways: renderOneSong writes one song to
 * a file or to standard output, and renderSongs has renderFile write several into a folder. The
 * first path stops at its first Error, while the second collects failures song by song and reports
 * them together at the end. An Error passes through runRender to its caller; only a stop request
 * and a closed reader become exit statuses here.
 */
#include <csignal>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

#include "audio/Loudness.h"
#include "commands/CommandSupport.h"
#include "commands/Render.h"
#include "queue/OutputNames.h"
#include "queue/SilentSlots.h"
#include "text/Text.h"

namespace ruxplay {

namespace fs = std::filesystem;

namespace {

// The one song of a render without --all-songs or several songs named.
int renderOneSong(const PluginHost& host, const ModuleView& view, const RenderOptions& options,
                  const QueueEntry& entry, const std::string& stem) {
    const std::string& input = options.inputs[0];
    std::string note;
    OpenedFile file = openChecked(host, view, input, options.rate, true, &note);
    // With -o - standard output carries the audio alone.
    std::ostream& messages = isStdout(options.output) ? std::cerr : std::cout;
    if (!note.empty())
        std::cerr << "ruxplay: note: " << input << ": " << note << "\n";
    // Without -s the entry decides: the first song entrySongs lists is taken, and choice.song
    // stands only when that list is empty.
    uint32_t song = options.choice.song;
    if (!options.choice.songGiven) {
        const std::vector<uint32_t> first = entrySongs(entry, nullptr, file.songs, false, nullptr);
        if (!first.empty())
            song = first.front();
    }
    SongInfo info = file.select(song);
    // A song that has a sidecar line is taken as meant and is not judged for silence.
    if (!options.keepSilent && sidecarLine(entry, song) == nullptr) {
        SlotJudge judge(host, view, options.rate);
        bool played = false;
        if (judge.judge(file, info, &played) == SlotSound::Silent)
            throw Error(silentSongLine(input, info.number, judge.playedFor(info.number),
                                       silenceCause(input)) +
                        "; nothing written (--keep-silent writes it)");
        // Judging may have played into the song, so it is selected again; otherwise the render
        // would not start at its beginning.
        if (played)
            info = file.select(info.number);
    }
    PlayOptions play = options.play;
    applyEntry(entry, info, play);
    // A song picked by number keeps that number: song 3 of a file with 12 becomes track 3 of 12,
    // whatever the entry says.
    const TrackPlace place = options.choice.songGiven ? TrackPlace{info.number, file.songs}
                                                      : trackPlace(entry, info.number, file.songs);
    info.track = place.number;
    info.trackTotal = place.total;
    std::string output = options.output;
    // Song 3 of a file with several songs and the stem "game" becomes game-3.wav, while a file
    // with one song gives game.wav.
    if (output.empty())
        output = (file.songs > 1 ? stem + "-" + std::to_string(info.number) : stem) +
                 formatExtension(options.format.value_or(AudioFormat::Wav));
    // A device such as /dev/null has no extension: --format names the format then.
    auto format = formatOfPath(output);
    if (!format)
        format = options.format;
    // The extension has been tried first and --format second. Only standard output falls back to
    // WAV; any other path still without a format is refused below.
    if (!format && isStdout(output))
        format = AudioFormat::Wav;
    if (!format)
        throw Error(output + ": the output must end in .wav or .flac (or give --format)");
    if (!isStdout(output))
        checkOutput(output, options.inputs, options.overwrite);
    std::unique_ptr<LoudnessMeter> meter;
    if (options.replayGain)
        meter = std::make_unique<LoudnessMeter>(info.rate);
    // The meter is null without --replaygain. Messages follow the render because they need its
    // frame count and the finished measurement.
    const uint64_t frames =
        renderSong(file, info, play, output, *format, true, meter.get(), options.overwrite);
    messages << renderedLine(isStdout(output) ? "standard output" : output, frames, info.rate,
                             info);
    if (meter)
        messages << loudnessLine(*meter);
    return kExitOk;
}

// The songs of one file, each into a file of its own in the folder -o names.
int renderSongs(const PluginHost& host, const ModuleView& view, const RenderOptions& options,
                const QueueEntry& entry, const std::string& stem) {
    const std::string& input = options.inputs[0];
    OpenedFile file = openFile(host, view, input, options.rate);
    // Without -o the songs go into a folder named after the file, not among other files.
    const fs::path dir = options.output.empty() ? fs::path(stem) : fs::path(options.output);
    // Refused before the folder is made, or "-o out.wav" would leave a folder called out.wav
    // behind.
    if (formatOfPath(options.output))
        throw Error(options.output +
                    (options.choice.allSongs ? ": with --all-songs" : ": with several songs") +
                    ", -o names a folder; choose the format with --format");
    std::error_code ec;
    // A folder that exists already is no error to create_directories, so success is judged by ec
    // and by what stands at the path.
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir))
        throw Error(dir.string() + ": cannot make the folder" +
                    (ec ? ": " + ec.message() : std::string()));
    const AudioFormat format = options.format.value_or(AudioFormat::Wav);
    // Called by renderFile once it has set the song's track and total. The number gets at least
    // two digits: a total of 9 gives 2, a total of 120 gives 3.
    auto name = [&](const OpenedFile&, const SongInfo& info) {
        const int digits =
            std::max<int>(2, static_cast<int>(std::to_string(info.trackTotal).size()));
        return (dir / songFileName(info.track, digits, info.tag("title"), stem, format)).string();
    };
    const FileResult r = renderFile(host, view, entry, options, name, options.inputs, true);
    std::cout << r.lines;
    for (const std::string& note : r.notes)
        std::cerr << "ruxplay: " << note << "\n";
    for (const std::string& f : r.failures)
        std::cerr << "ruxplay: " << f << "\n";
    // Checked after the printing above, so that songs finished before the stop are still listed.
    if (interrupted())
        return stopStatus();
    // Nothing written without a failure, as when every song was left out as silent, still counts
    // as an error to the shell.
    if (r.songs == 0 && r.failures.empty()) {
        std::cerr << "ruxplay: " << input << ": nothing written\n";
        return kExitError;
    }
    return r.failures.empty() ? kExitOk : kExitError;
}

} // namespace

int runRender(PluginHost& host, const RenderOptions& options) {
    installStopHandlers();
    try {
        if (isBatch(options))
            return runBatch(host, options);
        const std::string& input = options.inputs[0];
        const ModuleView view = host.moduleInfo();
        const std::string stem = fitName(stemOf(input), kStemBytes);
        Queue queue = buildQueue({input}, view.extensions, !options.noPlaylist);
        for (const std::string& p : queue.problems)
            std::cerr << "ruxplay: " << p << "\n";
        // If the queue came out empty, a blank entry lets the input be tried all the same. The
        // path is set back to the input as typed in either case.
        QueueEntry entry = queue.entries.empty() ? QueueEntry() : queue.entries.front();
        entry.path = input;
        if (!options.choice.allSongs && (!options.choice.songGiven || options.choice.oneSong()))
            return renderOneSong(host, view, options, entry, stem);
        return renderSongs(host, view, options, entry, stem);
    } catch (const Interrupted& stop) {
        return reportInterrupted(stop);
    } catch (const ReaderGone&) {
        // The reader of -o - has what it wanted (head, a player that was closed): no message.
        return 128 + SIGPIPE;
    }
}

} // namespace ruxplay
