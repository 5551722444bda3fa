/*
 * Turns songs into audio files, by one of three routes: a batch goes to runBatch, a single song is
 * handled in place, and several songs of one file go through renderFile into a folder. On the last
 * two routes each song is selected, judged for silence unless that is turned off, selected again
 * if the judging played it, and then rendered. renderFile collects failures and notes so that one
 * bad song does not stop the rest, while the single-song route throws its first error. A stop
 * request unwinds all of it to runRender, which turns it into an exit status.
 */
#include <csignal>
#include <filesystem>
#include <iostream>
#include <optional>

#include "CommandSupport.h"
#include "Render.h"
#include "SilentSlots.h"
#include "Text.h"

namespace ruxplay {

namespace fs = std::filesystem;

// Errors of the Error family become lines in the result instead of leaving the function, whereas
// Interrupted is not caught here and ends the whole run. If the first opening fails, no song is
// tried.
FileResult renderFile(const PluginHost& host, const ModuleView& view, const QueueEntry& entry,
                      const RenderOptions& options, const OutputName& name,
                      const std::vector<std::string>& inputs, bool progressBar) {
    FileResult result;
    std::optional<OpenedFile> file;
    std::string note;
    try {
        file.emplace(openChecked(host, view, entry.path, options.rate, true, &note));
    } catch (const Error& e) {
        result.failures.push_back(entry.origin.empty() ? e.what() : entry.origin + ": " + e.what());
        return result;
    }
    if (!note.empty())
        result.lines += "note: " + entry.path + ": " + note + "\n";
    const uint32_t count = file->songs;
    std::vector<uint32_t> past;
    const std::vector<uint32_t> songs =
        entrySongs(entry, options.choice.songGiven ? &options.choice.songs : nullptr, count,
                   options.choice.allSongs, &past);
    if (!past.empty())
        result.notes.push_back(pastSongsLine(entry.path, past, count));
    // A song named alone that turns out silent is refused; others are left out in one line.
    const bool judgeSilence = !options.keepSilent;
    // Decides what silence means below: a failure for a song asked for by itself, a quiet omission
    // for one of many.
    const bool named = entry.song || options.choice.oneSong();
    const std::string why = judgeSilence ? silenceCause(entry.path) : "";
    SlotJudge judge(host, view, options.rate);
    LeftOut left;
    for (const uint32_t n : songs) {
        try {
            // Empty only after a decoder died on an earlier song. If this opening fails as well,
            // the failure is listed and the next song tries again.
            if (!file)
                file.emplace(openFile(host, view, entry.path, options.rate));
            SongInfo info = file->select(n);
            if (judgeSilence) {
                bool played = false;
                const SlotSound sound = judge.judge(*file, info, &played);
                if (sound != SlotSound::Music && named) {
                    result.failures.push_back(
                        silentSongLine(entry.path, n, sound, judge.playedFor(n), why) +
                        "; not written (--keep-silent writes it)");
                    continue;
                }
                if (sound != SlotSound::Music) {
                    left.add(n, sound);
                    continue;
                }
                // Judging may have consumed the start of the song, so it is selected anew to
                // render from its first frame.
                if (played)
                    info = file->select(n);
            }
            // A fresh copy for each song, so times applied from the entry never build up in the
            // shared options.
            PlayOptions play = options.play;
            applyEntry(entry, info, play);
            // Named after applyEntry, so the name can use a title that the entry supplies.
            const std::string output = name(*file, info);
            checkOutput(output, inputs, options.overwrite);
            // The extension of the path wins; --format counts only when the path does not tell.
            auto format = formatOfPath(output);
            if (!format)
                format = options.format;
            if (!format)
                throw Error(output + ": the output must end in .wav or .flac (or give --format)");
            const uint64_t frames = renderSong(*file, info, play, output, *format, progressBar);
            result.songs += 1;
            // Summed as time rather than frames, so songs of different rates could be added
            // together.
            result.audio += framesToTicks(frames, info.rate);
            result.lines += renderedLine(output, frames, info.rate, info);
        } catch (const DecoderDied& e) {
            result.failures.push_back(e.what());
            // A dead decoder cannot serve the next song, so the file is dropped and opened again
            // at the top of the loop. Other errors keep it open.
            file.reset();
        } catch (const Error& e) {
            result.failures.push_back(e.what());
        }
    }
    // Every song named lies past the end: nothing was asked that the file has.
    if (songs.empty() && !past.empty()) {
        // With no songs to go through, the loop added no notes, so the first note is the line
        // about songs past the end. It moves to the failures so that the run does not count as a
        // success.
        result.failures.push_back(result.notes.front());
        result.notes.clear();
    }
    // A file that gave nothing but silence is not rendered.
    if (!left.empty() && result.songs == 0 && result.failures.empty())
        result.failures.push_back(nothingRenderedLine(entry.path, left, why));
    else if (!left.empty())
        result.notes.push_back(leftOutLine(entry.path, left, why));
    return result;
}

int runRender(PluginHost& host, const RenderOptions& options) {
    installStopHandlers();
    try {
        if (isBatch(options))
            return runBatch(host, options);
        const std::string& input = options.inputs[0];
        const ModuleView view = host.moduleInfo();
        const std::string stem = stemOf(input);
        // Taken when no song is named, too: choice.song then holds the one to render.
        if (!options.choice.allSongs && (!options.choice.songGiven || options.choice.oneSong())) {
            std::string note;
            OpenedFile file = openChecked(host, view, input, options.rate, true, &note);
            // With -o - standard output carries the audio alone.
            std::ostream& messages = isStdout(options.output) ? std::cerr : std::cout;
            if (!note.empty())
                std::cerr << "ruxplay: note: " << input << ": " << note << "\n";
            SongInfo info = file.select(options.choice.song);
            if (!options.keepSilent) {
                SlotJudge judge(host, view, options.rate);
                bool played = false;
                const SlotSound sound = judge.judge(file, info, &played);
                if (sound != SlotSound::Music)
                    throw Error(silentSongLine(input, info.number, sound,
                                               judge.playedFor(info.number), silenceCause(input)) +
                                "; nothing written (--keep-silent writes it)");
                // Same rule as in renderFile: a song that was played for judging has to start
                // over.
                if (played)
                    info = file.select(info.number);
            }
            std::string output = options.output;
            // A file with several songs gets the number in the name, so song 3 of a file with stem
            // x becomes x-3 plus the extension, and a lone song just x.
            if (output.empty())
                output = (file.songs > 1 ? stem + "-" + std::to_string(info.number) : stem) +
                         formatExtension(options.format.value_or(AudioFormat::Wav));
            // A device such as /dev/null has no extension: --format names the format then.
            auto format = formatOfPath(output);
            if (!format)
                format = options.format;
            // Standard output has no extension to go by, so WAV is the fallback when --format is
            // not given.
            if (!format && isStdout(output))
                format = AudioFormat::Wav;
            if (!format)
                throw Error(output + ": the output must end in .wav or .flac (or give --format)");
            // Standard output is no file that could be overwritten, so the check is skipped for
            // it.
            if (!isStdout(output))
                checkOutput(output, options.inputs, options.overwrite);
            const uint64_t frames = renderSong(file, info, options.play, output, *format);
            messages << renderedLine(isStdout(output) ? "standard output" : output, frames,
                                     info.rate, info);
            return kExitOk;
        }
        // Opened before the folder is made, so an unreadable input leaves no empty folder behind.
        // It also supplies the song count for the digits in the names.
        OpenedFile file = openFile(host, view, input, options.rate);
        const fs::path dir = options.output.empty() ? fs::path(".") : fs::path(options.output);
        // Refused before create_directories, or -o out.wav would make a folder of that name.
        if (formatOfPath(options.output))
            throw Error(options.output +
                        (options.choice.allSongs ? ": with --all-songs" : ": with several songs") +
                        ", -o names a folder; choose the format with --format");
        std::error_code ec;
        fs::create_directories(dir, ec);
        // create_directories also returns false for a folder that already exists, so the error
        // code and the folder itself are checked instead.
        if (ec || !fs::is_directory(dir))
            throw Error(dir.string() + ": cannot make the folder" +
                        (ec ? ": " + ec.message() : std::string()));
        const AudioFormat format = options.format.value_or(AudioFormat::Wav);
        // At least two digits, more when the count needs them: 9 songs give 2 and 256 give 3, so
        // the names sort in song order.
        const int digits = std::max<int>(2, static_cast<int>(std::to_string(file.songs).size()));
        auto name = [&](const OpenedFile& opened, const SongInfo& info) {
            (void)opened;
            return (dir / songFileName(info.number, digits, info.tag("title"), stem, format))
                .string();
        };
        QueueEntry entry;
        entry.path = input;
        const FileResult r = renderFile(host, view, entry, options, name, options.inputs, true);
        std::cout << r.lines;
        for (const std::string& note : r.notes)
            std::cerr << "ruxplay: " << note << "\n";
        for (const std::string& f : r.failures)
            std::cerr << "ruxplay: " << f << "\n";
        // Covers a stop that was recorded without Interrupted reaching this function; its status
        // takes precedence over that of the failures.
        if (interrupted())
            return stopStatus();
        return r.failures.empty() ? kExitOk : kExitError;
    } catch (const Interrupted& stop) {
        return reportInterrupted(stop);
    } catch (const ReaderGone&) {
        // The reader of -o - has what it wanted (head, a player that was closed): no message.
        return 128 + SIGPIPE;
    }
}

} // namespace ruxplay
